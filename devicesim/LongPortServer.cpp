/*
 * Serves the simulated device's long-connection port over TCP. An accept thread takes connections
 * and gives each one its own reader thread. The reader logs the raw bytes, splits out whole
 * requests, answers each through LongReply and tracks whether the client is subscribed. The other
 * side reads these logs and waits on them through m_changed, which is notified after every change
 * made under m_mutex. It can also push bytes to the newest live client. Each client's writeMutex
 * orders replies and pushes, so they never interleave on the socket.
 */
#include "LongPortServer.h"

#include "LongPortWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

// Loops until every byte is out, retrying on EINTR. MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Owned by m_clients through shared_ptr. Push, PushEvent and CloseClient hold another reference,
// so a client reaped meanwhile stays valid until they finish. The destructor closes the socket
// when the last owner releases it.
struct CLongPortServer::Client {
    int fd = -1;
    std::thread reader;
    std::mutex writeMutex;    // one push or one reply at a time
    bool subscribed = false;  // guarded by writeMutex, so no push slips past an unsubscribe reply
    bool done = false;        // guarded by the server's mutex
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
};

CLongPortServer::CLongPortServer() = default;

CLongPortServer::~CLongPortServer() { Stop(); }

// host must be a numeric IPv4 or IPv6 address. A host name, or a second Start while running,
// returns false.
bool CLongPortServer::Start(std::uint16_t port, const std::string& host) {
    if (m_acceptThread.joinable()) return false;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
        inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
               inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) return false;
    m_listenFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // On any failure, Stop closes whatever was already opened. getsockname reads back the bound
    // port, so port 0 yields the one the system chose.
    if (m_listenFd < 0 ||
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        Stop();
        return false;
    }
    {
        // Each run starts with empty logs and a zero connection count.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
        m_requests.clear();
        m_connectionCount = 0;
    }
    m_port.store(ntohs(addr.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&addr)->sin_port));
    m_acceptThread = std::thread(&CLongPortServer::AcceptLoop, this);
    return true;
}

void CLongPortServer::Stop() {
    if (m_acceptThread.joinable()) {
        const char wake = 'x';
        // Retried on EINTR; without the byte, the accept loop would never return and the join
        // would block.
        while (::write(m_wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
        }
        m_acceptThread.join();
    }
    for (int* fd : {&m_listenFd, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // The list is taken out under the lock, then shut down and joined outside it, since each
    // reader takes m_mutex on its way out.
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clients.swap(m_clients);
    }
    // Shutdown makes each reader's recv return, ending its loop.
    for (auto& c : clients) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : clients)
        if (c->reader.joinable()) c->reader.join();
    m_port.store(0);
}

void CLongPortServer::SetServerAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverAddress = address;
}

std::string CLongPortServer::ServerAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverAddress.empty() ? "127.0.0.1:" + std::to_string(m_port.load()) : m_serverAddress;
}

void CLongPortServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, a closed write end included, ends the loop ahead of a
        // pending accept.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and polling resumes.
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto client = std::make_shared<Client>();
        client->fd = fd;
        // The thread gets a plain pointer: the list owns the client and joins it before release.
        // Counted before its reader starts, so no request is seen ahead of its connection.
        Client* raw = client.get();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ReapFinishedClients();
            m_clients.push_back(client);
            ++m_connectionCount;
            // The thread starts under the lock, so Stop and the reaper, which take the lock too,
            // always find reader set.
            raw->reader = std::thread([this, raw] { ServeClient(*raw); });
        }
        m_changed.notify_all();
    }
}

// Called with m_mutex held. A client is marked done only as its reader's last step, so each join
// here returns promptly.
void CLongPortServer::ReapFinishedClients() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if ((*it)->done) {
            (*it)->reader.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void CLongPortServer::ServeClient(Client& client) {
    std::string pending;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer.data(), static_cast<std::size_t>(n));
        }
        m_changed.notify_all();
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        // Each request TakeRequest yields from the buffered bytes is answered in turn, until it
        // yields nothing.
        while (std::optional<std::string> request = TakeRequest(pending)) {
            const std::string reply = ReplyTo(*request);
            // Counted before its reply goes, as the console may look as soon as the reply is in;
            // the write lock is held from the count on, so a push made by whoever waited for the
            // request still lands after the reply.
            std::lock_guard<std::mutex> write(client.writeMutex);
            // The new subscription state comes from the request and m_ignoreUnsubscribe. It takes
            // effect only after the reply is sent, still under writeMutex, so PushEvent sees the
            // old state until then.
            const bool subscribed =
                SubscribedAfter(client.subscribed, *request, m_ignoreUnsubscribe.load());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(std::move(*request));
            }
            m_changed.notify_all();
            // A failed send is ignored here.
            SendAll(client.fd, reply.data(), reply.size());
            client.subscribed = subscribed;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Marked done under m_mutex and then notified, so WaitForClient, CloseClient and the
        // reaper see the reader finished.
        client.done = true;
    }
    m_changed.notify_all();
}

std::string CLongPortServer::ReplyTo(const std::string& request) const {
    return LongReply(request, ServerAddress());
}

// Clients are listed in accept order, so the last one not done is the newest live connection;
// returns null when there is none.
std::shared_ptr<CLongPortServer::Client> CLongPortServer::NewestClient() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_clients.rbegin(); it != m_clients.rend(); ++it)
        if (!(*it)->done) return *it;
    return nullptr;
}

template <class Pred>
bool CLongPortServer::WaitUntil(int timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs under m_mutex, and the result is its value when the wait ends, so a
    // timeout gives false unless the condition holds by then.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool CLongPortServer::WaitForClient(int timeoutMs) {
    return WaitUntil(timeoutMs, [this] {
        for (const auto& c : m_clients)
            if (!c->done) return true;
        return false;
    });
}

// Counts every connection accepted since Start, closed ones included.
bool CLongPortServer::WaitForConnections(std::size_t count, int timeoutMs) {
    return WaitUntil(timeoutMs, [this, count] { return m_connectionCount >= count; });
}

std::size_t CLongPortServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionCount;
}

bool CLongPortServer::Push(const std::string& bytes, std::size_t chunkSize, int pauseMs) {
    const std::shared_ptr<Client> client = NewestClient();
    if (!client) return false;
    std::lock_guard<std::mutex> write(client->writeMutex);
    // chunkSize 0 sends everything at once. With 10 bytes, chunk 4 and pause 50 ms, it sends 4, 4
    // and 2 bytes with two pauses and none after the last. writeMutex is held throughout, so no
    // reply lands between chunks.
    const std::size_t step = chunkSize == 0 ? bytes.size() : chunkSize;
    for (std::size_t off = 0; off < bytes.size(); off += step) {
        const std::size_t n = std::min(step, bytes.size() - off);
        if (!SendAll(client->fd, bytes.data() + off, n)) return false;
        if (pauseMs > 0 && off + n < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}

bool CLongPortServer::PushEvent(const std::string& bytes) {
    const std::shared_ptr<Client> client = NewestClient();
    if (!client) return false;
    std::lock_guard<std::mutex> write(client->writeMutex);
    // With m_pushWhileSubscribed set, an unsubscribed client gets nothing and the call returns
    // false. The flag is read under writeMutex, in step with the order of replies.
    if (m_pushWhileSubscribed.load() && !client->subscribed) return false;
    return SendAll(client->fd, bytes.data(), bytes.size());
}

void CLongPortServer::CloseClient() {
    const std::shared_ptr<Client> client = NewestClient();
    if (!client) return;
    ::shutdown(client->fd, SHUT_RDWR);
    // Bounded: the shutdown wakes the reader at once.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return client->done; });
}

// Returns a copy taken under the lock, so the caller can read it while readers keep appending.
std::string CLongPortServer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool CLongPortServer::WaitForReceived(std::size_t bytes, int timeoutMs) {
    return WaitUntil(timeoutMs, [this, bytes] { return m_received.size() >= bytes; });
}

// Returns a copy taken under the lock, for the same reason as Received.
std::vector<std::string> CLongPortServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CLongPortServer::WaitForRequests(std::size_t count, int timeoutMs) {
    return WaitUntil(timeoutMs, [this, count] { return m_requests.size() >= count; });
}

}  // namespace devsim
