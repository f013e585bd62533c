#pragma once
// One HTTP POST per exchange with Basic authorization (libcurl).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ShortTransport.h"
#include "common/Result.h"

enum class ExchangeOutcome {
    NoRequestLine,  // no "HTTP/1" in the text: nothing sent, nothing shown
    BadUrl,         // the URL did not parse: nothing sent, nothing shown
    HostMismatch,   // Host line differs from the URL's host: "The host header fields error."
    SendFailed,     // the request did not go out whole: "Send fail, Please Check the
                    // IP/Username/Password/ShortPort !", or why when it is known
    Replied,        // a reply was read (any status)
    NoReply,        // the request went out whole, but no reply came (see NoReplyReason)
    BrokenOff,      // a reply's headers came but its body broke off or its length is ambiguous
    Cancelled,      // the caller's cancel flag ended the exchange: "Cancelled"
    StaleLoop,      // a reply (401) was read, but the device refused each Digest answer as stale
    NoInterface,    // no interface is chosen, so nothing is sent: "Please select the interface!"
};

// False when the exchange ended before a byte could leave (no request line, no URL, a refused
// Host line, no interface). A failed send, a missing reply or a cancel may have carried part or
// all of the request, so they count as gone out: the history keeps it, the command line prints it.
bool RequestWentOut(ExchangeOutcome outcome);

// Why a request that went out whole got no reply.
enum class NoReplyReason {
    TimedOut,         // nothing within the limit
    Closed,           // the device closed the connection
    Reset,            // the device reset the connection
    HeadersTooLarge,  // the reply's header block was more than libcurl reads
    Failed,           // another receive error (ExchangeResult::failure holds libcurl's words)
};

extern const char* const kMsgSelectInterface;  // "Please select the interface!"
extern const char* const kMsgCancelled;        // "Cancelled"
extern const char* const kMsgHostHeaderError;  // "The host header fields error."
extern const char* const
    kMsgShortSendFail;  // "Send fail, Please Check the IP/Username/Password/ShortPort !"

// "No reply within N s; the request was sent and may have been applied".
std::string NoReplyMessage(long timeoutMs);

// Host part of "http://" + ip + ":" + port as libcurl's URL parser gives it; the ip text as
// typed when the URL does not parse.
std::string HostFromAddress(const std::string& ip, const std::string& port);

// The parts of a pane's request text that an exchange uses.
struct ShortRequestParts {
    std::string path;       // after the first "/", as many characters as the "HTTP/1" position - 7
    std::string hostValue;  // from 6 characters after "Host" at a line start up to CR LF
    std::string body;       // after the first CR LF CR LF, or the whole text
};

// ExchangeOutcome::NoRequestLine when the text holds no "HTTP/1".
Result<ShortRequestParts, ExchangeOutcome> SplitRequestText(const std::string& text);

// Percent-encodes the bytes of an edited path that a URL does not allow as they stand
// (controls, space, non-ASCII, " # < > \ ^ ` { | } and a '%' not starting an escape).
std::string EscapeRequestPath(const std::string& path);

struct ExchangeUrl {
    std::string url;   // normalised, to send to
    std::string host;  // its host part
};

// Splits "http://" + address + "/" + escaped path with libcurl's URL parser;
// ExchangeOutcome::BadUrl when it does not parse. scheme: "http" or "https".
Result<ExchangeUrl, ExchangeOutcome> SplitExchangeUrl(const std::string& address,
                                                      const std::string& path,
                                                      const char* scheme = "http");

// Cap on the body bytes kept from a reply.
constexpr std::size_t kShortBodyLimit = 10240;

// Cap on the bytes of a sent request kept for the history; what went out beyond is counted.
constexpr std::size_t kSentKeepLimit = 4u << 20;

// The last request of an attempt as it went out: its head and body as libcurl wrote them
// (credentials included: mask before keeping), when its head left and when its reply's status
// line came. No head went out: nothing was sent.
struct WireRecord {
    using Clock = std::chrono::system_clock;
    std::string bytes;            // at most kSentKeepLimit
    std::uint64_t sentBytes = 0;  // all of them
    std::optional<Clock::time_point> sentAt;
    std::optional<Clock::time_point> repliedAt;
    bool Sent() const { return sentAt.has_value(); }
};

// An attempt that an exchange made before the one it reports (the request sent without
// credentials that the device refused with its challenge).
struct ExchangeAttempt {
    AuthScheme scheme = AuthScheme::Basic;
    ExchangeOutcome outcome = ExchangeOutcome::SendFailed;
    long status = 0;
    std::string fullReply;
    WireRecord wire;
};

// What one exchange gave: how it ended, and what came back.
struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::NoRequestLine;
    long status = 0;  // the reply's status; 0 unless a reply was read (Replied, BrokenOff)
    std::optional<std::string> path;  // taken from the text; none without a request line
    // Only when a reply was read, whole or broken off: the headers with CR LF ends + bodyText,
    // and the first kShortBodyLimit body bytes up to the first NUL.
    std::string fullReply;
    std::string bodyText;

    // NoReply, and BrokenOff when the reply stalled: the limit that ended the wait.
    long timeoutMs = 0;
    bool timedOut = false;
    NoReplyReason noReply = NoReplyReason::TimedOut;
    // BrokenOff: body bytes that arrived, the declared length (-1: none declared) and, when
    // the reply declares differing lengths, every Content-Length value as sent.
    std::uint64_t bodyBytes = 0;
    long long declaredLength = -1;
    std::vector<std::string> differingLengths;

    // The scheme the reported attempt used (None: sent without credentials), and the refused
    // attempt without credentials before it.
    AuthScheme scheme = AuthScheme::Basic;
    std::vector<ExchangeAttempt> earlierAttempts;
    // SendFailed: why, when known (certificate, handshake, name, a challenge then a close);
    // NoReply (Failed): libcurl's words.
    std::string failure;
    // StaleLoop: the Digest answers the device refused as stale.
    int staleAnswers = 0;
    // The reported attempt's request as it went out, and its times.
    WireRecord wire;

    // A whole reply with status 200.
    bool Ok() const { return outcome == ExchangeOutcome::Replied && status == 200; }
    // A reply's headers were read (it is shown, with the message after it when there is one).
    bool HasReply() const {
        return outcome == ExchangeOutcome::Replied || outcome == ExchangeOutcome::BrokenOff ||
               outcome == ExchangeOutcome::StaleLoop;
    }
};

// The line to show for an exchange; empty for a whole reply. For BrokenOff it is the line
// that ends what came of the reply.
std::string ExchangeMessage(const ExchangeResult& result);

// Each exchange: one libcurl easy handle, cleaned up after; POST of body + CR LF CR LF; on the
// wire only the request line, Host, Authorization, Content-Length and User-Agent
// ("DidUvoz/0.1 libcurl/<version>"), no Accept/Content-Type/Expect; no proxy, no redirects.
// An edited path is percent-encoded where a URL does not allow its characters (a '?' query
// stays). Once kShortBodyLimit body bytes are held the transfer is ended rather than read
// to its end. A reply whose body broke off (reset, short of its Content-Length, broken
// chunks) or that declares differing lengths is BrokenOff: kept as far as it came, never
// taken as a success.
class CShortConnection {
public:
    std::string strAuth;     // Base64 credentials
    std::string strAddress;  // ip ":" short port

    long connectTimeoutMs = 2000;
    long receiveTimeoutMs = 10000;  // whole exchange bound, so a silent device cannot hang us
    // When set, the exchange ends as Cancelled soon after the flag turns true (libcurl looks at
    // it at least about once a second, and at every chunk of data). Not owned.
    const std::atomic<bool>* cancel = nullptr;

    // requestUtf8: the pane's text in UTF-8.
    ExchangeResult Exchange(const std::string& requestUtf8) const;

    AuthScheme auth = AuthScheme::Basic;
    std::string user, password;  // Digest: libcurl answers the challenge with these
    // Auto and Digest: the device asked for Digest before (the paired request's device), so
    // the exchange answers its challenge at once instead of asking without credentials first.
    bool digestAsked = false;
    bool https = false;
    std::string caFile;     // HTTPS: trust this CA file instead of the system's store
    bool insecure = false;  // HTTPS: skip verifying the device's certificate
};

// One exchange of CShortConnection as steps, for a caller that performs libcurl's transfers
// itself (the fleet's multi handle): the same set-up, the same attempts, the same result.
// Start gives the easy handle (a CURL*) to perform, or null when the exchange ended without a
// transfer; Performed takes the transfer's CURLcode (the handle out of any multi handle by
// then) and gives the next one, or null once TakeResult holds the end. The handles belong to
// this object.
class CShortExchange {
public:
    CShortExchange(const CShortConnection& connection, std::string requestUtf8);
    ~CShortExchange();
    CShortExchange(const CShortExchange&) = delete;
    CShortExchange& operator=(const CShortExchange&) = delete;

    void* Start();
    void* Performed(int code);
    ExchangeResult TakeResult();

private:
    struct State;
    std::string m_request;
    std::unique_ptr<State> m_state;
};
