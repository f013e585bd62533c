#pragma once
// Runs a CPlanRun for one device on the calling thread: short exchanges by libcurl right there,
// the long connection's receiver queueing what arrives for this thread and waking it, pictures
// saved under the data folder, the raw log ApiLog.txt beside them. A stop signal (or the
// descriptor given) ends the run between or within steps.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "events/SmartEvent.h"
#include "longconn/LongConnection.h"
#include "platform/Poller.h"
#include "platform/Wakeup.h"
#include "runner/PlanRun.h"

namespace runner {

class CBlockingDriver : private ILongConnectionSink {
public:
    // Events held for the driver thread at most; a flood beyond is dropped with a note.
    static constexpr std::size_t kQueuedEvents = 4096;
    static constexpr std::size_t kQueuedBytes = std::size_t{256} * 1024 * 1024;

    // stopFd: readable once the run should stop (CStopSignals::Fd()), or -1.
    CBlockingDriver(DeviceSettings device, const std::string& dataDir, int stopFd = -1);
    ~CBlockingDriver() override;
    CBlockingDriver(const CBlockingDriver&) = delete;
    CBlockingDriver& operator=(const CBlockingDriver&) = delete;

    // A flag that, once true, stops the run as the stop descriptor does and cancels the short
    // exchange under way (it ends as Cancelled). Not owned; set before Run.
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    RunSummary Run(CPlanRun& run);
    // Pictures or log bytes that could not be kept (the run's status turns 9 with any).
    std::size_t NotKeptCount() const;

private:
    struct Event {
        enum class Type { Message, Pictures, Note, Closed } type = Type::Message;
        Clock::time_point at;
        FramedMessage message;
        std::vector<std::string> files;
        std::string text;
        std::string serverAddress;
    };

    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;
    void OnNotKept(const NotKept& failure) override;
    void Queue(Event event, std::size_t bytes);
    void Drain(CPlanRun& run);
    // Waits for the wake or the stop descriptor (timeoutMs -1: no limit); whether stop is readable.
    bool Poll(int timeoutMs);
    void WaitUntil(std::optional<Clock::time_point> until);

    DeviceSettings m_device;
    int m_stopFd;
    const std::atomic<bool>* m_cancel = nullptr;
    platform::CWakeup m_wake;
    platform::CPoller m_poller;
    bool m_stopTold = false;
    PictureCounters m_counters;
    CSmartEventSaver m_saver;
    mutable std::mutex m_mutex;
    std::deque<Event> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_dropped = 0;
    std::size_t m_notKept = 0;
    // Last: its receiver is joined before anything it calls goes away.
    CLongConnection m_long;
};

}  // namespace runner
