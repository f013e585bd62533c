#pragma once
// The simulator found by WS-Discovery: its own small XML, no console code. Answers probes on
// every interface that can multicast, announces Hello at start and Bye at stop; each simulated
// device of a rack is an endpoint of its own.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

struct DiscoverySettings {
    std::vector<std::string> xaddrs;  // one per device: its transport address(es)
    int ignoreProbes = 0;             // probes left unanswered before the first answer
    bool wrongRelatesTo = false;      // answers relate to a MessageID nobody sent
    int replySpreadMs = 500;          // each answer waits a random 0..replySpreadMs
};

class CDiscoveryResponder {
public:
    ~CDiscoveryResponder();
    bool Start(const DiscoverySettings& settings, std::string& error);
    // Says Bye for every device, then stops answering.
    void Stop();
    int ProbesSeen() const { return m_probes.load(); }

private:
    void Serve();
    void Announce(const char* action);
    std::string Endpoint(std::size_t device) const;

    DiscoverySettings m_settings;
    int m_fd4 = -1, m_fd6 = -1;
    int m_stop[2] = {-1, -1};
    std::vector<unsigned> m_interfaces4, m_interfaces6;
    std::atomic<int> m_probes{0};
    std::thread m_thread;
};

}  // namespace devsim
