#include "LongConnection.h"

#include <cctype>
#include <chrono>
#include <vector>

#include "ReceiveStream.h"
#include "common/HostAddress.h"
#include "common/PortNumber.h"

const char* const kMsgInputUsername = "Please input username";
const char* const kMsgInputPassword = "Please input password";
const char* const kMsgInputIp = "Please input device's IP";
const char* const kMsgLongConnectFail =
    "Connect fail, Please Check the IP/Username/Password/LongPort !";
const char* const kMsgSendFail = "Send fail";
const char* const kMsgDeviceClosed = "The device closed the connection.";

namespace {

// What the receiver reads into outside a large body (which is read straight into its message):
// held for the connection's whole life, so an idle connection costs little more than this.
constexpr std::size_t kReadBytes = std::size_t{16} * 1024;

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace

std::uint16_t ParseLongPort(const std::string& text) {
    return port_number::Parse(text).value_or(0);
}

CLongConnection::ConnectResult CheckConnectFields(const std::string& ip, const std::string& user,
                                                  const std::string& password) {
    using R = CLongConnection::ConnectResult;
    if (user.empty()) return R::EmptyUser;
    if (password.empty()) return R::EmptyPassword;
    if (EqualsNoCase(ip, "0.0.0.0") || host_address::IsUnspecified(ip)) return R::ZeroAddress;
    return R::Ok;
}

std::optional<const char*> ConnectResultMessage(CLongConnection::ConnectResult result) {
    using R = CLongConnection::ConnectResult;
    switch (result) {
    case R::Ok:
    case R::SocketFailed:
    case R::Cancelled: return std::nullopt;
    case R::EmptyUser: return kMsgInputUsername;
    case R::EmptyPassword: return kMsgInputPassword;
    case R::ZeroAddress: return kMsgInputIp;
    case R::ConnectFailed: return kMsgLongConnectFail;
    case R::BadPort: {
        static const std::string text = "The long port is not " + port_number::RangeText() + ".";
        return text.c_str();
    }
    }
    return std::nullopt;
}

CLongConnection::CLongConnection(std::string logPath, ILongConnectionSink* sink)
    : m_stream(std::make_unique<CReceiveStream>(std::move(logPath), sink)) {}

CLongConnection::~CLongConnection() {
    Disconnect();
    m_stream.reset();  // closes the log without a word to a sink that may be gone
}

CLongConnection::ConnectResult CLongConnection::Connect(const std::string& ip,
                                                        const std::string& user,
                                                        const std::string& password,
                                                        const std::string& longPortText,
                                                        int stopFd) {
    const std::uint16_t port = ParseLongPort(longPortText);
    if (const ConnectResult refused = CheckConnectFields(ip, user, password);
        refused != ConnectResult::Ok)
        return refused;
    if (port == 0) return ConnectResult::BadPort;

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

std::uint64_t CLongConnection::BytesReceived() const { return m_stream->BytesReceived(); }

std::chrono::steady_clock::time_point CLongConnection::LastByteAt() const {
    return m_stream->LastByteAt();
}

std::string CLongConnection::ServerAddress() const { return m_stream->ServerAddress(); }

void CLongConnection::SetServerAddress(const std::string& address) {
    m_stream->SetServerAddress(address);
}

void CLongConnection::CloseLog() {
    Disconnect();
    m_stream->CloseLog();
}

void CLongConnection::RecvThreadProc() {
    std::vector<char> scratch(kReadBytes);
    m_stream->Begin();
    bool closedByDevice = false;
    while (m_bRecvRun.load()) {
        // Counts held back from a flood are said when due, even by a device gone quiet.
        if (const auto due = m_stream->NotesDueAt()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *due - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !m_sockLong.WaitReadable(static_cast<int>(left.count()))) {
                m_stream->TickNotes();
                continue;
            }
        }
        const std::span<char> window = m_stream->ReadWindow(scratch);
        const long n = m_sockLong.Receive(window.data(), window.size());
        if (n <= 0) {
            // Only a close that Disconnect did not ask for is reported.
            closedByDevice = m_bRecvRun.exchange(false);
            if (closedByDevice) m_bDisconnected.store(true);
            break;
        }
        m_stream->Received(static_cast<std::size_t>(n));
    }
    m_stream->End(closedByDevice);
}
