/*
 * Drives one device's plan run on the calling thread, as a loop that asks CPlanRun for its next
 * Action and carries it out. The long connection's receiver reaches this object only through the
 * sink callbacks, which wrap each arrival as an Event, append it to m_queue under m_mutex and
 * signal m_wake; Drain hands the queued events to the run on this thread in arrival order.
 * WaitUntil sleeps on m_poller until a wake, the stop descriptor or a deadline, and a stop seen
 * through the descriptor or the cancel flag is passed to the run once.
 */
#include "runner/BlockingDriver.h"

#include <chrono>
#include <utility>

#include "catalogue/InterfaceFiles.h"

namespace runner {

namespace {
// Poller keys tell the two descriptors apart; Poll looks only for the stop key.
constexpr std::uint64_t kWakeKey = 1;
constexpr std::uint64_t kStopKey = 2;
}  // namespace

CBlockingDriver::CBlockingDriver(DeviceSettings device, const std::string& dataDir, int stopFd)
    : m_device(std::move(device)),
      m_stopFd(stopFd),
      m_saver(dataDir, &m_counters),
      m_long(JoinPath(dataDir, "ApiLog.txt"), this) {
    // Without a valid wake nothing is registered for it, and waits end only by timeout or stop.
    if (m_wake.Valid()) m_poller.Add(m_wake.Fd(), platform::CPoller::kReadable, kWakeKey);
    if (m_stopFd >= 0) m_poller.Add(m_stopFd, platform::CPoller::kReadable, kStopKey);
}

// Run in the destructor body, before any member is destroyed.
CBlockingDriver::~CBlockingDriver() { m_long.CloseLog(); }

std::size_t CBlockingDriver::NotKeptCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_notKept;
}

// bytes is the size the caller counts for the event. The signal is sent even when a message is
// dropped, so the driver wakes and reports the drop.
void CBlockingDriver::Queue(Event event, std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Pictures and closes are small and pair with what came before: always kept.
        if (event.type == Event::Type::Message &&
            (m_queue.size() >= kQueuedEvents || m_queuedBytes + bytes > kQueuedBytes)) {
            ++m_dropped;
        } else {
            m_queuedBytes += bytes;
            m_queue.push_back(std::move(event));
        }
    }
    m_wake.Signal();
}

void CBlockingDriver::OnMessage(const FramedMessage& message) {
    Event e;
    e.type = Event::Type::Message;
    e.at = Clock::now();
    e.message = message;
    // The server address is read at arrival and queued with the reply; Drain applies it before the
    // message.
    if (message.kind == FramedMessage::Reply) e.serverAddress = m_long.ServerAddress();
    Queue(std::move(e), message.bytes.size());
}

void CBlockingDriver::OnSmartEvent(const char* body, std::size_t length) {
    // Pictures are saved on the receiver's thread and only their file names queued; each failure
    // becomes a note queued ahead of the Pictures event.
    SavedPictures saved = m_saver.SaveSmartEventPictures(body, length);
    for (const NotKept& failure : saved.notKept) OnNotKept(failure);
    Event e;
    e.type = Event::Type::Pictures;
    e.at = Clock::now();
    e.files = std::move(saved.files);
    Queue(std::move(e), 0);
}

void CBlockingDriver::OnNote(const std::string& note) {
    Event e;
    e.type = Event::Type::Note;
    e.at = Clock::now();
    e.text = note;
    Queue(std::move(e), note.size());
}

void CBlockingDriver::OnClosedByDevice() {
    Event e;
    e.type = Event::Type::Closed;
    e.at = Clock::now();
    Queue(std::move(e), 0);
}

void CBlockingDriver::OnNotKept(const NotKept& failure) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counted under the lock because NotKeptCount may be read from another thread.
        ++m_notKept;
    }
    OnNote(NotKeptMessage(failure));
}

void CBlockingDriver::Drain(CPlanRun& run) {
    std::deque<Event> events;
    std::size_t dropped = 0;
    {
        // One swap takes every queued event and resets the byte total and drop count together, so
        // the receiver can keep queueing while the events are handed over without the lock.
        const std::lock_guard<std::mutex> lock(m_mutex);
        events.swap(m_queue);
        m_queuedBytes = 0;
        std::swap(dropped, m_dropped);
    }
    // The drop note comes first, before the events that were kept.
    if (dropped > 0)
        run.LongNote(Clock::now(), std::to_string(dropped) +
                                       " messages arrived faster than the run could take them "
                                       "and were left out (they are in ApiLog.txt)");
    for (Event& e : events) {
        switch (e.type) {
        case Event::Type::Message:
            if (!e.serverAddress.empty()) run.SetServerAddress(e.serverAddress);
            run.LongMessage(e.at, e.message);
            break;
        case Event::Type::Pictures: run.SmartEventPictures(e.at, e.files); break;
        case Event::Type::Note: run.LongNote(e.at, e.text); break;
        case Event::Type::Closed: run.LongClosed(e.at); break;
        }
    }
}

bool CBlockingDriver::Poll(int timeoutMs) {
    // Two slots, one for each descriptor registered.
    std::vector<platform::CPoller::Event> events(2);
    const int n = m_poller.Wait(events, timeoutMs);  // a failed wait is taken as a wake
    bool stop = false;
    // True only when stop is readable; a wake, a timeout or a failed wait returns false.
    for (int i = 0; i < n; ++i) stop |= events[static_cast<std::size_t>(i)].key == kStopKey;
    return stop;
}

void CBlockingDriver::WaitUntil(std::optional<Clock::time_point> until) {
    int timeoutMs = -1;
    // With 1.2 ms left the wait is 2 ms; the cap of 24 hours (86,400,000 ms) keeps the count
    // within int.
    if (until) {
        const auto now = Clock::now();
        // A deadline already past returns without waiting and without draining the wake.
        if (*until <= now) return;
        // Rounded up so the wait never wakes just short of its limit and spins.
        timeoutMs = static_cast<int>(
            std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count(),
                                24LL * 3600 * 1000));
    }
    (void)Poll(timeoutMs);
    // What the receiver queued is taken after this, so a wake drained here is never lost.
    m_wake.Drain();
}

RunSummary CBlockingDriver::Run(CPlanRun& run) {
    // The stop descriptor is passed to Connect and Send so they can end early.
    const int stopFd = m_stopFd;
    for (;;) {
        Drain(run);
        // m_stopTold makes the run hear Stop once; Poll(0) checks the stop descriptor without
        // waiting.
        if (!m_stopTold && ((m_cancel && m_cancel->load()) || (m_stopFd >= 0 && Poll(0)))) {
            m_stopTold = true;
            run.Stop(Clock::now());
        }
        Action action = run.Next(Clock::now());
        switch (action.type) {
        case Action::Type::Exchange: {
            // The cancel flag reaches the short exchange, so it can end as Cancelled.
            action.exchange->connection.cancel = m_cancel;
            const ExchangeResult result = action.exchange->Run();
            const Clock::time_point done = Clock::now();
            // Drained before ExchangeDone, so messages that arrived during the exchange reach the
            // run before its result.
            Drain(run);
            run.ExchangeDone(done, result);
            break;
        }
        case Action::Type::Connect: {
            const auto result = m_long.Connect(m_device.address, m_device.user, m_device.password,
                                               m_device.longPort, stopFd);
            std::string error;
            if (result != CLongConnection::ConnectResult::Ok) {
                const auto message = ConnectResultMessage(result);
                // A result without its own message falls back to the general connect failure text.
                error = message ? *message : kMsgLongConnectFail;
            }
            run.ConnectDone(Clock::now(), result == CLongConnection::ConnectResult::Ok, error);
            break;
        }
        case Action::Type::Send: {
            const auto result = m_long.Send(action.bytes, stopFd);
            std::string error;
            switch (result) {
            case CLongConnection::SendResult::Sent: break;
            case CLongConnection::SendResult::Stopped: error = "stopped while sending"; break;
            case CLongConnection::SendResult::TimedOut:
                // Whole seconds: a send timeout of 15000 ms reads "15 s".
                error = "the device took no more of the request within " +
                        std::to_string(m_long.sendTimeoutMs / 1000) + " s";
                break;
            case CLongConnection::SendResult::Failed: error = kMsgSendFail; break;
            }
            run.SendDone(Clock::now(), result == CLongConnection::SendResult::Sent, error);
            break;
        }
        case Action::Type::Disconnect:
            m_long.Disconnect();
            // What the receiver queued before it was joined is part of the run.
            Drain(run);
            run.DisconnectDone(Clock::now());
            break;
        case Action::Type::Wait: WaitUntil(action.until); break;
        // The long connection is closed before the summary is returned.
        case Action::Type::Finished: m_long.Disconnect(); return run.Summary();
        }
    }
}

}  // namespace runner
