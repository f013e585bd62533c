#include "ReceiveStream.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "MessageFramer.h"
#include "NoteMerger.h"
#include "platform/Files.h"
#include "platform/OwnerOnlyFile.h"

struct CReceiveStream::State {
    CMessageFramer framer;
    CNoteMerger merger;
    std::vector<FramerEvent> events;
    std::vector<std::string> notes;
    std::span<char> window;  // the last ReadWindow's
    bool inMessage = false;  // window lies inside the message the framer is building
    std::FILE* log = nullptr;
    bool logTruncated = false;  // the first bytes of this object's life have been logged
    // Bytes in the log file now, and where the current stream began in it (kNoOffset once a byte
    // of the stream failed to reach the log).
    std::uint64_t logSize = 0;
    std::uint64_t streamInLog = 0;
    bool streamStarted = false;
};

namespace {

// The most a read straight into a message asks for: large enough that a big body takes few reads,
// small enough that the log's write of it finds it still in the cache.
constexpr std::size_t kMaxMessageRead = std::size_t{256} * 1024;
constexpr std::size_t kKeptEvents = 16;

}  // namespace

std::string RotatedLogPath(const std::string& logPath) {
    const std::size_t slash = logPath.find_last_of('/');
    const std::size_t dot = logPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return logPath + ".1";
    return logPath.substr(0, dot) + ".1" + logPath.substr(dot);
}

namespace {

// Renames the log found at logPath out of the way; false when it is there and stays.
bool KeepPreviousLog(const std::string& logPath) {
    platform::FileInfo info;
    if (const int error = platform::StatPath(logPath, info); error != 0)
        return error == ENOENT;  // nothing to keep
    // An empty log holds nothing worth more than the older generation it would replace.
    if (info.size == 0) return true;
    // Not kept means not cut either: this run's bytes then go after the previous run's.
    return std::rename(logPath.c_str(), RotatedLogPath(logPath).c_str()) == 0;
}

}  // namespace

CReceiveStream::CReceiveStream(std::string logPath, ILongConnectionSink* sink)
    : m_logPath(std::move(logPath)), m_sink(sink), m_state(std::make_unique<State>()) {}

CReceiveStream::~CReceiveStream() {
    // The sink may be gone by now: nothing is reported.
    m_sink = nullptr;
    CloseLog();
}

void CReceiveStream::Begin() {
    State& s = *m_state;
    s.framer.Reset();
    s.merger = CNoteMerger();
    s.streamStarted = false;  // each connection is a stream of its own, placed at its first bytes
    s.window = {};
    s.inMessage = false;
}

std::span<char> CReceiveStream::ReadWindow(std::span<char> scratch) {
    State& s = *m_state;
    // A body's last bytes, shorter than the scratch, go through it with whatever follows them, so
    // that a run of small messages still takes one read.
    const std::size_t left = s.framer.BodyBytesLeft();
    s.inMessage = left > 0 && left >= scratch.size() && !s.framer.LeavingBodyOut();
    s.window =
        s.inMessage ? s.framer.BodyWindow(std::max(kMaxMessageRead, scratch.size())) : scratch;
    return s.window;
}

void CReceiveStream::Received(std::size_t n) {
    State& s = *m_state;
    const char* const bytes = s.window.data();
    m_bytesReceived.fetch_add(n);
    m_lastByteAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    int openError = 0;
    if (!s.log) {
        // Truncated once per object; after CloseLog a new stream appends.
        s.log = OpenOwnerOnly(m_logPath, s.logTruncated || !KeepPreviousLog(m_logPath));
        if (!s.log) openError = errno;
        if (s.log) {
            s.logTruncated = true;
            // Flushed after every read anyway: unbuffered, each read goes out in one write
            // instead of a buffer's worth, the rest and a flush.
            (void)std::setvbuf(s.log, nullptr, _IONBF, 0);  // buffered still logs every byte
            // Appending goes after what is there; offsets of messages count from the file's start.
            const long size = std::fseek(s.log, 0, SEEK_END) == 0 ? std::ftell(s.log) : -1;
            s.logSize = size >= 0 ? static_cast<std::uint64_t>(size) : FramedMessage::kNoOffset;
        }
    }
    if (!s.streamStarted) {
        s.streamStarted = true;
        s.streamInLog = s.log ? s.logSize : FramedMessage::kNoOffset;
    }
    std::size_t written = 0;
    int writeError = openError;
    if (s.log) {
        // The receiver cannot wait for the disk: a failed write leaves the log short while the
        // message is still framed and shown.
        errno = 0;
        written = std::fwrite(bytes, 1, n, s.log);
        if (written != n) writeError = errno;
        // A crash must not lose what was received.
        if (std::fflush(s.log) != 0 && writeError == 0) writeError = errno;
        if (s.logSize != FramedMessage::kNoOffset) s.logSize += written;
    }
    // A short log no longer says where later bytes lie: better no place than a wrong one.
    if (written != n) s.streamInLog = FramedMessage::kNoOffset;
    if ((written != n || writeError != 0) && m_sink)
        m_sink->OnNotKept({NotKeptKind::Log, m_logPath, writeError, n - written});

    s.events.clear();
    if (s.inMessage)
        s.framer.BodyFilled(n, s.events);
    else
        s.framer.Feed(bytes, n, s.events);
    const auto now = CNoteMerger::Clock::now();
    for (FramerEvent& event : s.events) Handle(event, now);
    ReleaseEvents();
    s.notes.clear();
    s.merger.Tick(now, s.notes);
    Notes();
}

void CReceiveStream::End(bool closedByDevice) {
    State& s = *m_state;
    // The end of the stream ends a message that runs until the close; nothing held stays unsaid.
    s.events.clear();
    s.framer.Finish(s.events);
    const auto now = CNoteMerger::Clock::now();
    for (FramerEvent& event : s.events) Handle(event, now);
    ReleaseEvents();
    s.notes.clear();
    s.merger.Flush(s.notes);
    Notes();
    s.window = {};
    s.inMessage = false;
    if (closedByDevice && m_sink) m_sink->OnClosedByDevice();
}

void CReceiveStream::CloseLog() {
    State& s = *m_state;
    if (s.log) {
        // Unbuffered, every byte was written at its read; a failed close still says the file
        // system did not take them all.
        if (std::fclose(s.log) != 0 && m_sink)
            m_sink->OnNotKept({NotKeptKind::Log, m_logPath, errno, 0});
        s.log = nullptr;
    }
}

void CReceiveStream::SetHoldLimit(std::size_t limit) { m_state->framer.SetHoldLimit(limit); }

std::optional<std::chrono::steady_clock::time_point> CReceiveStream::NotesDueAt() const {
    return m_state->merger.DueAt();
}

void CReceiveStream::TickNotes() {
    State& s = *m_state;
    s.notes.clear();
    s.merger.Tick(CNoteMerger::Clock::now(), s.notes);
    Notes();
}

std::string CReceiveStream::ServerAddress() const {
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_strServerAddress;
}

void CReceiveStream::SetServerAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_strServerAddress = address;
}

void CReceiveStream::ReleaseEvents() {
    // The messages go at once, whatever their size; a read full of tiny ones leaves no long list
    // behind for an idle stream to hold.
    std::vector<FramerEvent>& events = m_state->events;
    if (events.capacity() > kKeptEvents)
        std::vector<FramerEvent>().swap(events);
    else
        events.clear();
}

void CReceiveStream::Notes() {
    if (m_sink)
        for (const std::string& note : m_state->notes) m_sink->OnNote(note);
    m_state->notes.clear();
}

void CReceiveStream::Handle(FramerEvent& event, std::chrono::steady_clock::time_point now) {
    State& s = *m_state;
    if (event.type != FramerEvent::Message) {
        s.notes.clear();
        s.merger.Add(event, now, s.notes);
        Notes();
        return;
    }
    if (s.streamInLog != FramedMessage::kNoOffset)
        event.msg.logOffset = s.streamInLog + event.msg.streamOffset;
    const FramedMessage& msg = event.msg;
    if (msg.kind == FramedMessage::Reply) {
        LearnServerAddress(msg);
        if (m_sink) m_sink->OnMessage(msg);
        return;
    }
    if (m_sink) m_sink->OnMessage(msg);
    // The body ends its string, so that string's own terminator is the NUL after it: no copy.
    if (msg.bytes.size() > kSmartEventThreshold && m_sink) {
        const std::string_view body = msg.Body();
        m_sink->OnSmartEvent(body.data(), body.size());
    }
}

void CReceiveStream::LearnServerAddress(const FramedMessage& reply) {
    // A chunked reply is read without its chunk lines, which may fall inside the address.
    const std::string& text = reply.framing == FramedMessage::Chunked ? reply.decoded : reply.bytes;
    const std::size_t label = text.find("serverAddress");
    if (label == std::string::npos) return;
    const std::size_t open = text.find("CDATA[", label);
    if (open == std::string::npos) return;
    const std::size_t from = open + 6;
    const std::size_t close = text.find("]]>", from);
    if (close == std::string::npos) return;
    if (close - from > kMaxServerAddressBytes) {
        if (m_sink)
            m_sink->OnNote("The reply's serverAddress of " + std::to_string(close - from) +
                           " bytes is over the limit of " + std::to_string(kMaxServerAddressBytes) +
                           " and was not learnt; the known one is kept.");
        return;
    }
    SetServerAddress(text.substr(from, close - from));
}
