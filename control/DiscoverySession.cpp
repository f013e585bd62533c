/*
 * Runs discovery rounds on a worker thread and hands their results to the owner's thread. The
 * worker reports each device through Post and its end through Finish. Both fill buffers under
 * m_mutex and queue at most one Drain, which merges devices into m_devices and m_index, emits the
 * list signals and finally records the summary or failure. Start stops and joins the previous
 * round and empties the list first, and StopThread discards what the stopped round had not yet
 * delivered.
 */
#include "control/DiscoverySession.h"

#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <utility>

#include "platform/Multicast.h"

std::optional<DeviceTarget> TargetOf(const discovery::Device& device) {
    // The first transport address wins if it parses strictly, is http or https, and has a host and
    // an in-range port. Later ones are not looked at.
    for (const std::string& xaddr : device.xaddrs) {
        // Strict: a transport address with spaces or control bytes is no place to connect to.
        const QUrl url(QString::fromStdString(xaddr), QUrl::StrictMode);
        if (!url.isValid()) continue;
        const QString scheme = url.scheme().toLower();
        const bool https = scheme == QLatin1String("https");
        if (!https && scheme != QLatin1String("http")) continue;
        const QString host = url.host();
        if (host.isEmpty()) continue;
        const int port = url.port(https ? 443 : 80);
        if (port < 1 || port > 65535) continue;
        return DeviceTarget{host.toStdString(), static_cast<std::uint16_t>(port), https};
    }
    // With no usable transport address, the sender's address is used instead, with port and HTTPS
    // left unknown.
    if (device.origin.from.empty()) return std::nullopt;
    return DeviceTarget{device.origin.from, std::nullopt, std::nullopt};
}

CDiscoverySession::CDiscoverySession(QObject* parent)
    : QObject(parent), m_probe(&discovery::RunProbe) {}

CDiscoverySession::~CDiscoverySession() { StopThread(); }

void CDiscoverySession::SetProbeFunction(ProbeFunction probe) { m_probe = std::move(probe); }

void CDiscoverySession::Probe() { Start(); }

Result<void, discovery::ProbeFailure> CDiscoverySession::ProbeAddress(const std::string& text) {
    // Refused before anything changes, so m_direct and any round under way are untouched.
    if (!platform::NumericAddressIsV6(text))
        return Fail(discovery::ProbeFailure{discovery::ProbeError::NotAnAddress, text});
    m_direct = text;
    Start();
    return {};
}

void CDiscoverySession::Close() {
    if (!m_thread.joinable() && m_state != DiscoveryState::Running) return;
    StopThread();
    m_state = DiscoveryState::Idle;
    emit stateChanged();
}

void CDiscoverySession::StopThread() {
    if (m_thread.joinable()) {
        m_stop.Signal();
        m_thread.join();
    }
    // Clears the wake signal, so the next round's poll does not see it and stop at once.
    m_stop.Drain();
    // What the stopped round still had to say is about a list about to be replaced or closed.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
    m_pendingIndex.clear();
    m_finished.reset();
}

void CDiscoverySession::Start() {
    StopThread();
    m_devices.clear();
    m_index.clear();
    m_summary.reset();
    m_failure.reset();
    // Emitted before the stop check, so the view empties even when the round cannot start.
    emit devicesReset();
    if (!m_stop.Valid()) {
        // Without a way to stop it, a round would hold the window's close for kListenMs.
        m_failure = discovery::ProbeFailure{discovery::ProbeError::Socket,
                                            "no descriptor to stop the probe with"};
        m_state = DiscoveryState::Failed;
        emit stateChanged();
        return;
    }
    m_state = DiscoveryState::Running;
    emit stateChanged();

    discovery::ProbeOptions options;
    options.timeoutMs = kListenMs;
    options.unicast = m_direct;
    // The probe function is copied into the thread, so SetProbeFunction during a round affects
    // only the next one.
    m_thread = std::thread([this, options = std::move(options), probe = m_probe] {
        auto result = probe(
            options, [this](const discovery::Device& device) { Post(device); }, m_stop.Fd());
        Finish(std::move(result));
    });
}

void CDiscoverySession::Post(const discovery::Device& device) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Coalesced by address: a device that reports again before the owner drains replaces its
    // earlier pending entry in place.
    const auto found = m_pendingIndex.find(device.address);
    if (found != m_pendingIndex.end()) {
        m_pending[found->second] = device;
    } else {
        m_pendingIndex.emplace(device.address, m_pending.size());
        m_pending.push_back(device);
    }
    PostDrainLocked();
}

void CDiscoverySession::Finish(Result<discovery::ProbeSummary, discovery::ProbeFailure> result) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.emplace(std::move(result));
    PostDrainLocked();
}

void CDiscoverySession::PostDrainLocked() {
    // Drain clears m_drainPosted under the same lock as its swap, so anything posted after the
    // swap queues a new Drain.
    if (m_drainPosted) return;
    m_drainPosted = true;
    // Queued: the worker never waits for the owner's thread.
    QMetaObject::invokeMethod(
        this, [this] { Drain(); }, Qt::QueuedConnection);
}

void CDiscoverySession::Drain() {
    std::vector<discovery::Device> news;
    std::optional<Result<discovery::ProbeSummary, discovery::ProbeFailure>> finished;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_drainPosted = false;
        news.swap(m_pending);
        m_pendingIndex.clear();
        finished.swap(m_finished);
    }
    const std::size_t before = m_devices.size();
    for (discovery::Device& device : news) {
        const auto found = m_index.find(device.address);
        if (found != m_index.end()) {
            m_devices[found->second] = std::move(device);
            // Only rows that existed before this batch get deviceChanged, because rows added now
            // are covered by devicesAdded below.
            if (found->second < before) emit deviceChanged(static_cast<int>(found->second));
        } else if (m_devices.size() < discovery::kMaxDevices) {
            m_index.emplace(device.address, m_devices.size());
            m_devices.push_back(std::move(device));
        }
    }
    if (m_devices.size() > before)
        emit devicesAdded(static_cast<int>(before), static_cast<int>(m_devices.size()) - 1);
    if (!finished) return;
    if (finished->ok()) {
        m_summary = std::move(*finished).value();
        m_state = DiscoveryState::Ended;
    } else {
        m_failure = std::move(*finished).error();
        m_state = DiscoveryState::Failed;
    }
    // Finish is the worker's last step, so this join waits at most for the thread's return.
    if (m_thread.joinable()) m_thread.join();  // it has returned, or is about to
    emit stateChanged();
}
