#pragma once
// The simulated device's long port: accepts console connections on 127.0.0.1, answers every
// request with "HTTP/1.1 200 OK" and an XML body, and pushes bytes on request in chosen chunks
// and pauses, so that any split or coalescing of messages can be reproduced.
// It reads requests with its own small parser: nothing is shared with the console's framing.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

class CLongPortServer {
public:
    CLongPortServer();
    ~CLongPortServer();  // Stop
    CLongPortServer(const CLongPortServer&) = delete;
    CLongPortServer& operator=(const CLongPortServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). False when already started or on failure.
    // host: a numeric loopback address, "127.0.0.1" or "::1".
    bool Start(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
    std::uint16_t Port() const { return m_port.load(); }
    // Closes every connection and joins every thread. Safe to call twice.
    void Stop();

    // Text put into the CDATA section of the reply to a set-subscription request. By default a
    // bare "host:port", the form the subscription files build their callback URLs around
    // ("http://" + address + "/SendAlarmStatus"): this server's own, 127.0.0.1 and its port.
    void SetServerAddress(const std::string& address);
    std::string ServerAddress() const;

    // A client is connected now.
    bool WaitForClient(int timeoutMs);
    // At least count connections were accepted since Start.
    bool WaitForConnections(std::size_t count, int timeoutMs);
    std::size_t ConnectionCount() const;

    // Writes bytes to the newest connected client, chunkSize bytes at a time (0: all at once)
    // with pauseMs between chunks. Replies never land between the chunks of one push.
    bool Push(const std::string& bytes, std::size_t chunkSize = 0, int pauseMs = 0);
    // With pushWhileSubscribed, PushEvent sends only to a connection whose subscribe request
    // (any subscribeFlag but UNSUBSCRIBE) was answered and no UNSUBSCRIBE answered since;
    // ignoreUnsubscribe leaves a connection subscribed through UNSUBSCRIBE. Each connection
    // starts unsubscribed, as a device forgets a console that went away.
    void SetPushWhileSubscribed(bool on) { m_pushWhileSubscribed = on; }
    void SetIgnoreUnsubscribe(bool on) { m_ignoreUnsubscribe = on; }
    // A timed alarm or smart event: Push under the rule above. False when nothing was sent.
    bool PushEvent(const std::string& bytes);
    // Closes the newest client's connection, as a device that drops it.
    void CloseClient();

    // Every byte received from every client, in order of arrival.
    std::string Received() const;
    bool WaitForReceived(std::size_t bytes, int timeoutMs);
    // Whole requests answered so far (header and body).
    std::vector<std::string> Requests() const;
    bool WaitForRequests(std::size_t count, int timeoutMs);

private:
    struct Client;

    void AcceptLoop();
    void ServeClient(Client& client);
    std::string ReplyTo(const std::string& request) const;
    std::shared_ptr<Client> NewestClient() const;
    void ReapFinishedClients();
    template <class Pred>
    bool WaitUntil(int timeoutMs, Pred pred);

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<std::uint16_t> m_port{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Client>> m_clients;
    std::size_t m_connectionCount = 0;
    std::string m_received;
    std::vector<std::string> m_requests;
    std::string m_serverAddress;  // empty: the default above
    std::atomic<bool> m_pushWhileSubscribed{false};
    std::atomic<bool> m_ignoreUnsubscribe{false};
};

}  // namespace devsim
