#pragma once
// Discovery for the window, free of widgets: a round of probes on a thread of its own that goes
// on listening for Hello and Bye, each device handed to the owner's thread as it answers, a stop
// that is prompt (a wake descriptor the round polls beside its sockets).
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/Result.h"
#include "discovery/Prober.h"
#include "platform/Wakeup.h"

// What "Use this device" puts into the window's fields. The short port and HTTPS come from the
// device's first http or https transport address; without one only the address is known.
struct DeviceTarget {
    std::string address;  // the transport address's host, else the sender's address
    std::optional<std::uint16_t> shortPort;
    std::optional<bool> https;
};
// Nothing when the device gave no address at all.
std::optional<DeviceTarget> TargetOf(const discovery::Device& device);

enum class DiscoveryState {
    Idle,     // no round yet, or closed
    Running,  // probes sent and answers read, then Hello and Bye heard, until kListenMs
    Ended,    // the round reached kListenMs; Summary() holds it
    Failed,   // the round could not start; Failure() says why
};

class CDiscoverySession : public QObject {
    Q_OBJECT
public:
    using ProbeFunction = std::function<Result<discovery::ProbeSummary, discovery::ProbeFailure>(
        const discovery::ProbeOptions&, const discovery::DeviceReport&, int stopFd)>;

    // A round listens this long for announcements: the panel is rarely left open longer, and a
    // forgotten panel does not keep a socket for ever.
    static constexpr int kListenMs = 30 * 60 * 1000;

    explicit CDiscoverySession(QObject* parent = nullptr);
    ~CDiscoverySession() override;  // stops and joins the round
    CDiscoverySession(const CDiscoverySession&) = delete;
    CDiscoverySession& operator=(const CDiscoverySession&) = delete;

    // discovery::RunProbe unless a test gives another. Takes effect at the next round.
    void SetProbeFunction(ProbeFunction probe);

    // Stops a round under way and starts a new one with an empty list: every interface, and the
    // address last probed directly, if any.
    void Probe();
    // As Probe, with text as the address probed directly from now on. A text that is not a
    // numeric IPv4 or IPv6 address is refused, and the round under way goes on.
    Result<void, discovery::ProbeFailure> ProbeAddress(const std::string& text);
    // Stops the round and waits for its thread (the stop is prompt); the list stays.
    void Close();

    DiscoveryState State() const { return m_state; }
    bool IsRunning() const { return m_state == DiscoveryState::Running; }
    const std::optional<discovery::ProbeSummary>& Summary() const { return m_summary; }
    const std::optional<discovery::ProbeFailure>& Failure() const { return m_failure; }
    const std::optional<std::string>& DirectAddress() const { return m_direct; }
    // In the order they first answered; a device that answers again keeps its place.
    const std::vector<discovery::Device>& Devices() const { return m_devices; }

signals:
    void devicesReset();                     // a new round: the list is empty
    void devicesAdded(int first, int last);  // Devices()[first..last] are new
    void deviceChanged(int index);
    void stateChanged();

private:
    void Start();
    void StopThread();
    // Worker thread: keeps the latest news of each device until the owner takes it.
    void Post(const discovery::Device& device);
    void Finish(Result<discovery::ProbeSummary, discovery::ProbeFailure> result);
    void PostDrainLocked();
    void Drain();  // owner's thread

    ProbeFunction m_probe;
    DiscoveryState m_state = DiscoveryState::Idle;
    std::optional<discovery::ProbeSummary> m_summary;
    std::optional<discovery::ProbeFailure> m_failure;
    std::optional<std::string> m_direct;
    std::vector<discovery::Device> m_devices;
    std::unordered_map<std::string, std::size_t> m_index;

    std::mutex m_mutex;
    // Distinct endpoints only, so a device that repeats itself while the owner is slow takes one
    // place; the round's own table bounds how many there are.
    std::vector<discovery::Device> m_pending;
    std::unordered_map<std::string, std::size_t> m_pendingIndex;
    std::optional<Result<discovery::ProbeSummary, discovery::ProbeFailure>> m_finished;
    bool m_drainPosted = false;

    platform::CWakeup m_stop;
    std::thread m_thread;  // last: joined before what it uses goes
};
