#pragma once
// The long connection: one TCP connection, its receiver thread, the raw byte log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReceiveSink.h"
#include "TcpSocket.h"

extern const char* const kMsgInputUsername;  // "Please input username"
extern const char* const kMsgInputPassword;  // "Please input password"
extern const char* const kMsgInputIp;        // "Please input device's IP"
extern const char* const
    kMsgLongConnectFail;  // "Connect fail, Please Check the IP/Username/Password/LongPort !"
extern const char* const kMsgSendFail;      // "Send fail"
extern const char* const kMsgDeviceClosed;  // shown in the response pane when the device closes

// The longest a long-connection write may take; the time a device that still reads needs for
// any request the console builds is a small fraction of it.
constexpr int kDefaultSendTimeoutMs = 10000;

// The port of port_number::Parse; 0 for text it refuses ("70000", "80x", "").
std::uint16_t ParseLongPort(const std::string& text);

class CReceiveStream;

class CLongConnection {
public:
    enum class ConnectResult {
        Ok,
        EmptyUser,
        EmptyPassword,
        ZeroAddress,
        SocketFailed,
        ConnectFailed,
        Cancelled,  // stopFd turned readable while connecting
        BadPort     // the port text is not a port number in range: nothing was tried
    };

    using SendResult = CTcpSocket::SendResult;

    // logPath: ApiLog.txt; truncated at the first bytes received by this object, after the one
    // found there is kept as RotatedLogPath(logPath) (ReceiveStream.h).
    CLongConnection(std::string logPath, ILongConnectionSink* sink);
    ~CLongConnection();  // Disconnect + CloseLog

    int connectTimeoutMs = 3000;  // an unreachable device holds the caller at most this long
    int sendTimeoutMs = kDefaultSendTimeoutMs;  // a device that stops reading, likewise

    // Checks and connects; starts the receiver. A connection still open after the checks is
    // closed first, so a running receiver never sees its socket replaced. Cancelled as soon as
    // stopFd (if not -1) turns readable. Connect and Disconnect must not run at the same time.
    ConnectResult Connect(const std::string& ip, const std::string& user,
                          const std::string& password, const std::string& longPortText,
                          int stopFd = -1);
    // Wakes and joins the receiver, then closes the socket. Any state.
    void Disconnect();
    // Writes the whole text within sendTimeoutMs; Stopped once stopFd (if not -1) turns
    // readable. May run on another thread than Connect/Disconnect: a Disconnect meanwhile ends
    // it (Failed) and waits for it. Anything but Sent ends the connection, since the device may
    // hold part of a request: the receiver ends without a report and IsDisconnected() is true;
    // Disconnect still closes the socket.
    SendResult Send(const std::string& bytes, int stopFd = -1);

    bool IsDisconnected() const { return m_bDisconnected.load(); }
    // Bytes received over every connection of this object, and when the newest of them came
    // (steady clock; its epoch when none came yet). Readable from any thread.
    std::uint64_t BytesReceived() const;
    std::chrono::steady_clock::time_point LastByteAt() const;
    std::string ServerAddress() const;
    void SetServerAddress(const std::string& address);
    void CloseLog();  // disconnects first if need be; a later Connect appends to the log

private:
    void RecvThreadProc();

    CTcpSocket m_sockLong;
    std::mutex m_sendMutex;  // held by a Send while it writes; Disconnect takes it to close
    std::thread m_hRecvThread;
    std::atomic<bool> m_bRecvRun{false};
    std::atomic<bool> m_bDisconnected{true};
    std::unique_ptr<CReceiveStream> m_stream;  // the log, framing and hand-over of what arrives
};

// The checks made before any connect, in their order: Ok, EmptyUser, EmptyPassword or
// ZeroAddress.
CLongConnection::ConnectResult CheckConnectFields(const std::string& ip, const std::string& user,
                                                  const std::string& password);

// The message a connect attempt shows: one of the kMsg texts above; none for Ok, Cancelled and
// SocketFailed, which has no message of its own.
std::optional<const char*> ConnectResultMessage(CLongConnection::ConnectResult result);
