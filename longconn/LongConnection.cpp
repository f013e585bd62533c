#include "LongConnection.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "common/HostAddress.h"

const char* const kMsgInputUsername = "Please input username";
const char* const kMsgInputPassword = "Please input password";
const char* const kMsgInputIp = "Please input device's IP";
const char* const kMsgLongConnectFail =
    "Connect fail, Please Check the IP/Username/Password/LongPort !";
const char* const kMsgSendFail = "Send fail";
const char* const kMsgDeviceClosed = "The device closed the connection.";

namespace {

constexpr std::size_t kReadBytes = 102400;

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace

std::string RotatedLogPath(const std::string& logPath) {
    const std::size_t slash = logPath.find_last_of('/');
    const std::size_t dot = logPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return logPath + ".1";
    return logPath.substr(0, dot) + ".1" + logPath.substr(dot);
}

std::uint16_t ParseLongPort(const std::string& text) {
    // Kept modulo 2^16 while reading, which is the low 16 bits however long the number is.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
    if (negative) value = (0x10000u - value) & 0xFFFFu;
    return static_cast<std::uint16_t>(value);
}

const char* ConnectResultMessage(CLongConnection::ConnectResult result) {
    using R = CLongConnection::ConnectResult;
    switch (result) {
    case R::Ok:
    case R::SocketFailed:
    case R::Cancelled: return "";
    case R::EmptyUser: return kMsgInputUsername;
    case R::EmptyPassword: return kMsgInputPassword;
    case R::ZeroAddress: return kMsgInputIp;
    case R::ConnectFailed: return kMsgLongConnectFail;
    }
    return "";
}

CLongConnection::CLongConnection(std::string logPath, ILongConnectionSink* sink)
    : m_logPath(std::move(logPath)), m_sink(sink) {}

CLongConnection::~CLongConnection() {
    Disconnect();
    CloseLog();
}

CLongConnection::ConnectResult CLongConnection::Connect(const std::string& ip,
                                                        const std::string& user,
                                                        const std::string& password,
                                                        const std::string& longPortText,
                                                        int stopFd) {
    const std::uint16_t port = ParseLongPort(longPortText);
    if (user.empty()) return ConnectResult::EmptyUser;
    if (password.empty()) return ConnectResult::EmptyPassword;
    if (EqualsNoCase(ip, "0.0.0.0") || host_address::IsUnspecified(ip))
        return ConnectResult::ZeroAddress;

    Disconnect();
    // A send on another thread sees either no socket or the new one with its flags set, so its
    // failure can never end the connection made here.
    std::lock_guard<std::mutex> sending(m_sendMutex);
    switch (m_sockLong.Connect(ip, port, connectTimeoutMs, stopFd)) {
    case CTcpSocket::ConnectError::None: break;
    case CTcpSocket::ConnectError::SocketFailed: return ConnectResult::SocketFailed;
    case CTcpSocket::ConnectError::Stopped: return ConnectResult::Cancelled;
    default: return ConnectResult::ConnectFailed;
    }
    m_bRecvRun.store(true);
    m_bDisconnected.store(false);
    m_hRecvThread = std::thread(&CLongConnection::RecvThreadProc, this);
    return ConnectResult::Ok;
}

void CLongConnection::Disconnect() {
    m_bRecvRun.store(false);
    m_bDisconnected.store(true);
    // Shut down rather than close: the receiver and a send in progress wake, and the descriptor
    // cannot be reused under them before the join and the send's end.
    m_sockLong.Shutdown();
    if (m_hRecvThread.joinable()) m_hRecvThread.join();
    std::lock_guard<std::mutex> sending(m_sendMutex);
    m_sockLong.Close();
}

CLongConnection::SendResult CLongConnection::Send(const std::string& bytes, int stopFd) {
    std::lock_guard<std::mutex> sending(m_sendMutex);
    const SendResult result = m_sockLong.SendAll(bytes.data(), bytes.size(),
                                                 std::chrono::milliseconds(sendTimeoutMs), stopFd);
    if (result != SendResult::Sent) {
        // Flags first, so the receiver that the abort wakes ends without calling it a close
        // by the device.
        m_bRecvRun.store(false);
        m_bDisconnected.store(true);
        m_sockLong.Abort();
    }
    return result;
}

std::string CLongConnection::ServerAddress() const {
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_strServerAddress;
}

void CLongConnection::SetServerAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_strServerAddress = address;
}

void CLongConnection::CloseLog() {
    Disconnect();
    if (m_fpLog) {
        (void)std::fclose(m_fpLog);  // unbuffered: every byte was written at its read
        m_fpLog = nullptr;
    }
}

long CLongConnection::RecvAndLog(char* buffer, std::size_t capacity) {
    const long n = m_sockLong.Receive(buffer, capacity);
    if (n <= 0) return n;
    m_bytesReceived.fetch_add(static_cast<std::uint64_t>(n));
    m_lastByteAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (!m_fpLog) {
        // Truncated once per object; after CloseLog a new connection appends.
        m_fpLog = std::fopen(m_logPath.c_str(), m_logTruncated || !KeepPreviousLog() ? "ab" : "wb");
        if (m_fpLog) {
            m_logTruncated = true;
            // Flushed after every read anyway: unbuffered, each read goes out in one write
            // instead of a buffer's worth, the rest and a flush.
            (void)std::setvbuf(m_fpLog, nullptr, _IONBF, 0);  // buffered still logs every byte
            // Appending goes after what is there; offsets of messages count from the file's start.
            const long size = std::fseek(m_fpLog, 0, SEEK_END) == 0 ? std::ftell(m_fpLog) : -1;
            m_logSize = size >= 0 ? static_cast<std::uint64_t>(size) : FramedMessage::kNoOffset;
        }
    }
    if (!m_streamStarted) {
        m_streamStarted = true;
        m_streamInLog = m_fpLog ? m_logSize : FramedMessage::kNoOffset;
    }
    std::size_t written = 0;
    if (m_fpLog) {
        // The receiver cannot wait for the disk: a failed write leaves the log short while the
        // message is still framed and shown.
        written = std::fwrite(buffer, 1, static_cast<std::size_t>(n), m_fpLog);
        (void)std::fflush(m_fpLog);  // a crash must not lose what was received
        if (m_logSize != FramedMessage::kNoOffset) m_logSize += written;
    }
    // A short log no longer says where later bytes lie: better no place than a wrong one.
    if (written != static_cast<std::size_t>(n)) m_streamInLog = FramedMessage::kNoOffset;
    return n;
}

bool CLongConnection::KeepPreviousLog() const {
    struct stat info {};
    if (::stat(m_logPath.c_str(), &info) != 0) return errno == ENOENT;  // nothing to keep
    // An empty log holds nothing worth more than the older generation it would replace.
    if (info.st_size == 0) return true;
    // Not kept means not cut either: this run's bytes then go after the previous run's.
    return std::rename(m_logPath.c_str(), RotatedLogPath(m_logPath).c_str()) == 0;
}

void CLongConnection::RecvThreadProc() {
    std::vector<char> buffer(kReadBytes);
    CMessageFramer framer;
    CNoteMerger merger;
    std::vector<FramerEvent> events;
    std::vector<std::string> notes;
    bool closedByDevice = false;
    m_streamStarted = false;  // each connection is a stream of its own, placed at its first bytes
    while (m_bRecvRun.load()) {
        const long n = RecvAndLog(buffer.data(), buffer.size());
        if (n <= 0) {
            // Only a close that Disconnect did not ask for is reported.
            closedByDevice = m_bRecvRun.exchange(false);
            if (closedByDevice) m_bDisconnected.store(true);
            break;
        }
        events.clear();
        framer.Feed(buffer.data(), static_cast<std::size_t>(n), events);
        const auto now = CNoteMerger::Clock::now();
        for (FramerEvent& event : events) Handle(event, merger, now);
        notes.clear();
        merger.Tick(now, notes);
        Notes(notes);
    }
    // The end of the stream ends a message that runs until the close; nothing held stays unsaid.
    events.clear();
    framer.Finish(events);
    const auto now = CNoteMerger::Clock::now();
    for (FramerEvent& event : events) Handle(event, merger, now);
    notes.clear();
    merger.Flush(notes);
    Notes(notes);
    if (closedByDevice && m_sink) m_sink->OnClosedByDevice();
}

void CLongConnection::Notes(const std::vector<std::string>& notes) {
    if (m_sink)
        for (const std::string& note : notes) m_sink->OnNote(note);
}

void CLongConnection::Handle(FramerEvent& event, CNoteMerger& merger,
                             CNoteMerger::Clock::time_point now) {
    if (event.type != FramerEvent::Message) {
        std::vector<std::string> notes;
        merger.Add(event, now, notes);
        Notes(notes);
        return;
    }
    if (m_streamInLog != FramedMessage::kNoOffset)
        event.msg.logOffset = m_streamInLog + event.msg.streamOffset;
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

void CLongConnection::LearnServerAddress(const FramedMessage& reply) {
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
