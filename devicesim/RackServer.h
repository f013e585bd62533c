#pragma once
// A rack of simulated devices' long ports served by one thread: one epoll loop holds every
// device's listener and connections and every device's push timers, so a thousand devices cost
// a thousand sockets, not a thousand threads. Each device answers requests as CLongPortServer
// does (its own server address in a subscription reply) and pushes to its newest connection.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

struct RackSettings {
    int devices = 1;
    std::string host = "127.0.0.1";  // numeric loopback address, "127.0.0.1" or "::1"
    int firstPort = 0;               // 0: free ports; else device n listens on firstPort + n - 1
    std::string serverAddress;       // empty: each device's own "127.0.0.1:PORT"
    double alarmEvery = 0;           // seconds; 0: no alarms
    double smartEvery = 0;           // seconds; 0: no smart events
    // Device n (1-based) appends every byte its long port sends to recordDir/<n>.bin; empty:
    // nothing is recorded.
    std::string recordDir;
    // Timed pushes only to a connection with an answered subscribe request, as
    // CLongPortServer::SetPushWhileSubscribed; ignoreUnsubscribe as SetIgnoreUnsubscribe.
    bool pushWhileSubscribed = false;
    bool ignoreUnsubscribe = false;
    std::string alarm;  // the pushed alarm message
    // The seq-th (1-based) smart event of device n; called on the loop's thread.
    std::function<std::string(int device, int seq)> smartEvent;
};

class CRackServer {
public:
    CRackServer();
    ~CRackServer();  // Stop(0)
    CRackServer(const CRackServer&) = delete;
    CRackServer& operator=(const CRackServer&) = delete;

    // Opens every device's listener and record file and starts the loop. False with error set
    // when anything cannot be opened (nothing is left open then).
    bool Start(const RackSettings& settings, std::string& error);
    // Long port of device n (1-based); 0 once stopped.
    std::uint16_t Port(int device) const;
    // Stops the timers and the listeners, lets queued pushes finish for at most drainMs, then
    // closes every connection and flushes the records. Safe to call twice.
    void Stop(int drainMs = 5000);
    // Pushes left out because the device's connection already had too much queued: a console
    // that stopped reading.
    std::size_t SkippedPushes() const;

private:
    struct Loop;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
    std::size_t m_skipped = 0;
};

}  // namespace devsim
