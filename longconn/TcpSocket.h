#pragma once
// A blocking IPv4 TCP client socket. Send and receive may run on two threads; Shutdown wakes a
// blocked Receive; Close happens only once no thread uses the socket.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CTcpSocket {
public:
    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    enum class ConnectError { None, BadAddress, SocketFailed, Refused, TimedOut };
    // Dotted IPv4 only. Bounded by timeoutMs. Sets TCP_NODELAY. Closes an open socket first.
    ConnectError Connect(const std::string& dottedIp, std::uint16_t port, int timeoutMs);

    // Writes every byte (continues partial sends); false on failure. Never raises SIGPIPE.
    bool SendAll(const char* data, std::size_t length);
    // One receive: >0 bytes read, 0 peer closed, <0 failure.
    long Receive(char* buffer, std::size_t capacity);

    void Shutdown();  // both directions
    void Close();
    bool IsOpen() const { return m_fd.load() >= 0; }

private:
    std::atomic<int> m_fd{-1};
};
