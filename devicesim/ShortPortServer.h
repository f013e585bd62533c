#pragma once
// The simulated device's short port: HTTP POST with Basic credentials, XML replies.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DigestCheck.h"
#include "common/DeviceDefaults.h"

namespace httplib {
class Server;
}

namespace devsim {

// What the last request looked like on the wire.
struct ShortWireRequest {
    std::string method;
    std::string target;  // request target as sent (not decoded)
    std::string path;    // decoded path
    // Header fields as the server library hands them over: grouped by name, letter case
    // ignored, not in the order received (the library keeps them in a sorted map).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Values of all fields named name (letter case ignored).
    std::vector<std::string> HeaderValues(const std::string& name) const;
};

// Shapes of the 200 replies, for testing how the console copes.
enum class ShortReplyShape {
    Normal,       // XML with CR LF line ends
    LfOnly,       // XML with LF line ends
    InvalidUtf8,  // ends inside a multi-byte character
    Oversize,     // more than 10240 bytes
    EmbeddedNul,  // a NUL byte in the middle
};

// Ways to break the replies of one interface, for showing how a check of the console fails.
struct PathFault {
    std::optional<int> status;                                 // instead of the normal status
    std::optional<std::chrono::milliseconds> delay;            // instead of SetDelay's
    std::vector<std::pair<std::string, std::string>> headers;  // added, or replacing that field
    std::optional<std::string> body;                           // sent as it is, never shaped
};

class CShortPortServer {
public:
    CShortPortServer();
    ~CShortPortServer();
    CShortPortServer(const CShortPortServer&) = delete;
    CShortPortServer& operator=(const CShortPortServer&) = delete;

    // Binds host:port (port 0 picks a free port; host "::1" serves IPv6) and serves on a thread
    // of its own. False also when the TLS certificate or key given to SetTls does not load.
    bool Start(const std::string& host = "127.0.0.1", int port = 0);
    // Serve HTTPS with this certificate chain and key (PEM files) from the next Start on;
    // empty paths: plain HTTP.
    void SetTls(const std::string& certFile, const std::string& keyFile);
    int Port() const { return m_port; }
    // Threads that answer requests, from the next Start on (0: the library's default). A rack of
    // short ports takes one each, or a thousand devices would cost thousands of threads.
    void SetWorkers(int workers) { m_workers = workers; }
    // Stops serving, wakes any delayed reply and joins the thread. Safe to call twice.
    void Stop();

    // All settings may change while serving.
    void SetCredentials(const std::string& user, const std::string& password);
    void SetShape(ShortReplyShape shape);
    ShortReplyShape Shape() const;
    // Each reply waits this long before it is sent (0: none).
    void SetDelay(std::chrono::milliseconds delay);
    // Every authorised request gets this status (0: the normal status).
    void SetStatusOverride(int status);
    // Challenge for Digest with this algorithm and accept only a right Digest answer (Basic is
    // refused then); none: Basic as before.
    void SetDigest(std::optional<DigestAlgorithm> algorithm);

    // Per interface: name is the request path's first part ("SearchRecord" for
    // "/SearchRecord/1"). Faults apply to authorised requests; the delay to every request.
    void SetPathStatus(const std::string& name, int status);
    void SetPathDelay(const std::string& name, std::chrono::milliseconds delay);
    // A field of the same name (letter case ignored) is replaced; Content-Length is not a field
    // the server lets go.
    void SetPathHeader(const std::string& name, const std::string& field, const std::string& value);
    void SetPathReply(const std::string& name, const std::string& body);
    void ClearPathFaults();

    std::optional<ShortWireRequest> LastRequest() const;
    std::size_t RequestCount() const;
    // Waits until at least count requests have arrived; false on timeout.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Interfaces that answer with an XML document of their own (every read-only interface the
    // console ships, and SearchRecord).
    static const std::vector<std::string>& GetInterfaces();
    // The Get reply of an interface in its normal shape; empty for an unknown name.
    static std::string GetReplyXml(const std::string& name);

private:
    struct Settings {
        std::string user = device_defaults::kUser;
        std::string password = device_defaults::kPassword;
        ShortReplyShape shape = ShortReplyShape::Normal;
        std::chrono::milliseconds delay{0};
        int statusOverride = 0;
        std::optional<DigestAlgorithm> digest;
    };

    void Record(const ShortWireRequest& request);
    Settings Current() const;
    PathFault FaultOf(const std::string& name) const;
    // Waits the configured delay; false when Stop cut it short.
    bool Delay(std::chrono::milliseconds delay) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    int m_workers = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Settings m_settings;
    std::map<std::string, PathFault> m_faults;
    bool m_stopping = false;
    std::optional<ShortWireRequest> m_last;
    std::size_t m_count = 0;

    // Whether a Digest answer is right, for a nonce this server issued.
    bool DigestAuthorized(const std::string& method, const std::string& target,
                          const std::string& authorization, const Settings& s) const;
    std::string NewNonce();

    std::string m_certFile, m_keyFile;
    std::set<std::string> m_nonces;  // issued, under m_mutex
};

}  // namespace devsim
