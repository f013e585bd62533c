#pragma once
// The console's side of a loopback connection for the simulator's tests: connect, send, and cut
// HTTP messages (replies or pushes) off the stream by their Content-Length. Every wait bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace simtest {

struct WireMessage {
    std::string startLine;  // "HTTP/1.1 200 OK" or "POST /SendAlarmStatus HTTP/1.1"
    std::string head;       // the header lines after the start line, as sent
    std::string body;
    int Status() const {
        return startLine.rfind("HTTP/", 0) == 0
                   ? std::atoi(startLine.c_str() + startLine.find(' ') + 1)
                   : 0;
    }
    // The first value of field name (letter case ignored), without leading blanks.
    std::optional<std::string> Header(const std::string& name) const {
        std::string lower = "\n" + head;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\n" + name + ":";
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find(key);
        if (at == std::string::npos) return std::nullopt;
        std::size_t from = at + key.size() - 1;  // "\n" added in front
        const std::size_t end = head.find("\r\n", from);
        std::string value = head.substr(from, end == std::string::npos ? end : end - from);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
};

class CWireClient {
public:
    explicit CWireClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CWireClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CWireClient(const CWireClient&) = delete;
    CWireClient& operator=(const CWireClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& text) {
        return m_fd >= 0 &&
               ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // The next whole message; nullopt when none came within timeoutMs (0: none has arrived
    // yet) or the peer closed.
    std::optional<WireMessage> Next(int timeoutMs = 20000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (std::optional<WireMessage> m = Take()) return m;
            if (m_fd < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // At least one look: what already arrived counts even with no time left.
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(left > 0 ? left : 0)) <= 0) {
                if (left <= 0) return std::nullopt;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            m_pending.append(buffer, std::size_t(n));
        }
    }
    // One request, its reply.
    std::optional<WireMessage> Exchange(const std::string& request, int timeoutMs = 20000) {
        if (!Send(request)) return std::nullopt;
        return Next(timeoutMs);
    }

private:
    std::optional<WireMessage> Take() {
        const std::size_t end = m_pending.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        WireMessage m;
        const std::size_t line = m_pending.find("\r\n");
        m.startLine = m_pending.substr(0, line);
        m.head = line + 2 <= end + 2 ? m_pending.substr(line + 2, end + 2 - (line + 2)) : "";
        const std::size_t length =
            std::strtoul(m.Header("Content-Length").value_or("0").c_str(), nullptr, 10);
        if (m_pending.size() < end + 4 + length) return std::nullopt;
        m.body = m_pending.substr(end + 4, length);
        m_pending.erase(0, end + 4 + length);
        return m;
    }

    int m_fd = -1;
    std::string m_pending;
};

}  // namespace simtest
