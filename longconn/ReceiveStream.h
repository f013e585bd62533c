#pragma once
// What one long connection's received bytes go through, whoever owns the socket and the reads:
// the raw log (ApiLog.txt), the framer, merged notes, the learnt server address and the
// hand-over of smart-event bodies to the sink. One thread at a time calls everything but the
// accessors marked as readable from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ReceiveSink.h"

// Where the log of the run before is kept: "ApiLog.txt" -> "ApiLog.1.txt".
std::string RotatedLogPath(const std::string& logPath);

class CReceiveStream {
public:
    // logPath: truncated at the first bytes this object receives, after the log found there is
    // kept as RotatedLogPath(logPath); after CloseLog a later stream appends.
    CReceiveStream(std::string logPath, ILongConnectionSink* sink);
    ~CReceiveStream();  // CloseLog
    CReceiveStream(const CReceiveStream&) = delete;
    CReceiveStream& operator=(const CReceiveStream&) = delete;

    // A new connection's stream: fresh framing and notes, placed in the log at its first bytes.
    void Begin();
    // Where the next read should put its bytes: inside the message being received when that
    // saves a copy, else in scratch (the caller's, shared by as many streams as it likes).
    std::span<char> ReadWindow(std::span<char> scratch);
    // n > 0 bytes were read into the window ReadWindow gave last: logged, framed, handed on.
    void Received(std::size_t n);
    // The stream ended: a message that runs until the close is ended, notes held are said,
    // and OnClosedByDevice follows when closedByDevice.
    void End(bool closedByDevice);
    void CloseLog();
    // Bodies over limit bytes framed by their length are left in the log rather than held (see
    // CMessageFramer::SetHoldLimit); 0, the default, holds every body.
    void SetHoldLimit(std::size_t limit);
    // Notes held back from a flood, when due: a stream that has gone quiet says them too.
    std::optional<std::chrono::steady_clock::time_point> NotesDueAt() const;
    void TickNotes();

    // Readable from any thread.
    std::string ServerAddress() const;
    void SetServerAddress(const std::string& address);
    std::uint64_t BytesReceived() const { return m_bytesReceived.load(); }
    std::chrono::steady_clock::time_point LastByteAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_lastByteAt.load()));
    }

private:
    struct State;
    void Handle(FramerEvent& event, std::chrono::steady_clock::time_point now);
    void ReleaseEvents();
    void Notes();  // hands the notes gathered in the state on, and forgets them
    void LearnServerAddress(const FramedMessage& reply);

    std::string m_logPath;
    ILongConnectionSink* m_sink;
    std::unique_ptr<State> m_state;
    mutable std::mutex m_addressMutex;
    std::string m_strServerAddress;
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastByteAt{0};
};
