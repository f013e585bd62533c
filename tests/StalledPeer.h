#pragma once
// A loopback device that lets connections in and never reads from them: a writer stalls once
// the few kilobytes of its receive buffer and the writer's own send buffer are full.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class StalledPeer {
public:
    StalledPeer() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Fixed small, so the system does not grow it for a reader that never comes; the
        // accepted connections inherit it.
        const int small = 4096;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0 &&
            bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(m_fd, 4) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~StalledPeer() {
        for (int fd : m_accepted) close(fd);
        if (m_fd >= 0) close(m_fd);
    }
    StalledPeer(const StalledPeer&) = delete;
    StalledPeer& operator=(const StalledPeer&) = delete;

    int port() const { return m_port; }  // 0 when the port could not be had
    std::string text() const { return std::to_string(m_port); }

    // Takes the next connection that came in (the system completed it without us); -1 when none
    // comes within timeoutMs.
    int Accept(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return -1;
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) m_accepted.push_back(fd);
        return fd;
    }

    // Bytes have arrived on the connection (a writer has begun); false after timeoutMs.
    static bool WaitForData(int fd, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }

    // Reads and drops what the connection holds until it ends (end of stream or reset); false
    // when it is still open after timeoutMs.
    static bool WaitForEnd(int fd, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
            if (recv(fd, buffer.data(), buffer.size(), 0) <= 0) return true;
        }
    }

private:
    int m_fd;
    int m_port = 0;
    std::vector<int> m_accepted;
};
