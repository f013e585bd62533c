#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "longconn/TcpSocket.h"

// A loopback listener whose queue of connections waiting to be accepted is full: the system
// drops further connection requests, so a connect to it hangs until its limit.
class FullQueuePeer {
public:
    FullQueuePeer() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(m_fd, 0) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            m_filler.Connect("127.0.0.1", ntohs(addr.sin_port), 5000) ==
                CTcpSocket::ConnectError::None)
            m_port = ntohs(addr.sin_port);
    }
    ~FullQueuePeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FullQueuePeer(const FullQueuePeer&) = delete;
    FullQueuePeer& operator=(const FullQueuePeer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
    CTcpSocket m_filler;
};
