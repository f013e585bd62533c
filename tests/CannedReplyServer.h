#pragma once
// A loopback HTTP server that misbehaves on purpose: it reads each request whole, answers with
// fixed bytes (a reply that breaks off, lies about its length, or none at all) and then ends
// the connection as told. Given steps, the n-th request gets the n-th (the last one repeats).
// Listens on 127.0.0.1, port 0; stopped and joined by its destructor.
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>

class CannedReplyServer {
public:
    enum class End {
        Close,  // an orderly close after the bytes
        Reset,  // a reset (RST) after the bytes
        Hold,   // nothing more: the connection stays open until the client gives up
        Next,   // the connection stays open for the next request (keep-alive)
        Gone,   // an orderly close, and every later connection is refused
    };

    struct Step {
        std::string reply;
        End end;
    };

    CannedReplyServer(std::string reply, End end)
        : CannedReplyServer(std::vector<Step>{{std::move(reply), end}}) {}
    explicit CannedReplyServer(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CannedReplyServer() {
        if (m_thread.joinable()) {
            const char stop = 's';
            (void)!::write(m_wake[1], &stop, 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0) ::close(fd);
    }
    CannedReplyServer(const CannedReplyServer&) = delete;
    CannedReplyServer& operator=(const CannedReplyServer&) = delete;

    int Port() const { return m_port; }  // 0 when the server could not start
    std::string PortText() const { return std::to_string(m_port); }
    // Requests read to the end of their Content-Length before the canned bytes went out.
    int RequestsRead() const { return m_requests.load(); }
    std::string LastRequest() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_all.empty() ? std::string() : m_all.back();
    }
    // Every request read whole, in order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_all;
    }

private:
    // Waits for fd or the stop pipe; false once stopped.
    bool WaitFor(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    static std::size_t DeclaredLength(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }

    // True when a whole request was read.
    bool ReadRequest(int fd) {
        std::string got;
        char buf[65536];
        for (;;) {
            const std::size_t blank = got.find("\r\n\r\n");
            if (blank != std::string::npos &&
                got.size() >= blank + 4 + DeclaredLength(got.substr(0, blank + 2))) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_all.push_back(got);
                return true;
            }
            if (!WaitFor(fd)) return false;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The connection kept open after a Next step, until its next request or a new connection
    // (a client that does not reuse it); -1 when closed or stopped.
    int NextConnection(int kept) {
        pollfd fds[3] = {{kept, POLLIN, 0}, {m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(fds, 3, -1) < 0) {
        }
        if ((fds[2].revents & POLLIN) != 0 || (fds[0].revents & POLLIN) == 0) {
            ::close(kept);
            return -1;
        }
        return kept;
    }

    void Serve() {
        int kept = -1;
        for (;;) {
            int fd = kept >= 0 ? NextConnection(kept) : -1;
            kept = -1;
            if (fd < 0) {
                if (!WaitFor(m_listen)) return;
                fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
            }
            if (ReadRequest(fd)) {
                const Step& step =
                    m_steps[std::min<std::size_t>(m_requests.load(), m_steps.size() - 1)];
                ++m_requests;
                // Before the reply, so no connection the client makes after it can get in.
                if (step.end == End::Gone) {
                    ::close(m_listen);
                    m_listen = -1;  // poll passes over it: only the stop pipe wakes the thread
                }
                (void)!::send(fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
                if (step.end == End::Next) {
                    kept = fd;
                    continue;
                }
                if (step.end == End::Reset) {
                    const linger abort{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                } else if (step.end == End::Hold) {
                    // Until the client closes its side (it gave up) or the server stops.
                    char buf[4096];
                    while (WaitFor(fd) && ::recv(fd, buf, sizeof buf, 0) > 0) {
                    }
                }
            }
            ::close(fd);
        }
    }

    std::vector<Step> m_steps;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_all;
    std::thread m_thread;
};
