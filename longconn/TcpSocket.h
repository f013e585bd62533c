#pragma once
// A blocking TCP client socket (IPv4 or IPv6). Send and receive may run on two threads; Shutdown
// wakes a blocked Receive and a waiting SendAll; Close happens only once no thread uses the socket.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class CTcpSocket {
public:
    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    enum class ConnectError { None, BadAddress, SocketFailed, Refused, TimedOut, Stopped };
    // host: an IPv4 address, an IPv6 literal (brackets allowed) or a host name; every address
    // it resolves to is tried in turn, all within timeoutMs. BadAddress when it does not
    // resolve; Stopped as soon as stopFd (if not -1) turns readable. Sets the stream options of
    // platform/Socket.h (no delay, keepalive), so a peer that vanished is found even when
    // nothing is sent. Closes an open socket first.
    ConnectError Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                         int stopFd = -1);

    enum class SendResult { Sent, Failed, TimedOut, Stopped };
    // Writes every byte (continues partial sends) within timeout. Stopped as soon as stopFd (if
    // not -1) turns readable, before or during the write. A peer that stops reading holds the
    // caller no longer than timeout. Never raises SIGPIPE.
    SendResult SendAll(const char* data, std::size_t length, std::chrono::milliseconds timeout,
                       int stopFd = -1);
    // One receive: >0 bytes read, 0 peer closed, <0 failure.
    long Receive(char* buffer, std::size_t capacity);
    // False when nothing arrived (and no end or error) within timeoutMs.
    bool WaitReadable(int timeoutMs) const;

    void Shutdown();  // both directions
    // Shutdown, and unsent bytes are dropped at Close (a reset) instead of lingering in the
    // system for a peer that may never read them.
    void Abort();
    void Close();
    bool IsOpen() const { return m_fd.load() >= 0; }

private:
    std::atomic<int> m_fd{-1};
};
