#include "ShortConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

const char* const kMsgSelectInterface = "Please select the interface!";
const char* const kMsgCancelled = "Cancelled";
const char* const kMsgHostHeaderError = "The host header fields error.";
const char* const kMsgShortSendFail =
    "Send fail, Please Check the IP/Username/Password/ShortPort !";

namespace {

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStrDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What one transfer collected. libcurl may send several requests in one transfer (answering a
// challenge, again after a stale nonce); the response fields are those of its last request.
struct Collected {
    std::string headers;               // the last response's header block, CR LF line ends
    bool headersDone = false;          // its empty line was seen
    long status = 0;                   // its status; 0 before a status line
    std::vector<std::string> lengths;  // its Content-Length values, as sent
    bool stale = false;                // it is a Digest challenge with stale=true
    std::string body;                  // at most kShortBodyLimit bytes
    std::uint64_t received = 0;        // body bytes that arrived
    bool cut = false;                  // we stopped the transfer because the body was full

    std::size_t content = 0;    // the body bytes each request carries
    int requests = 0;           // requests libcurl began to send
    std::uint64_t bodyOut = 0;  // body bytes of the last request written
    bool digestAnswer = false;  // the last request answers a Digest challenge
    bool challenged = false;    // an earlier request of this transfer got a challenge
    int staleAnswers = 0;       // Digest answers refused as stale
    bool staleLoop = false;     // we ended the transfer for that
    WireRecord wire;            // the last request written

    void NewResponse() {
        headers.clear();
        headersDone = false;
        status = 0;
        lengths.clear();
        stale = false;
        body.clear();
        received = 0;
        cut = false;
    }
};

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// libcurl takes the last of several Content-Length values without a word, so a reply that
// declares two lengths would pass as whole whichever one is true.
bool LengthsDiffer(const std::vector<std::string>& lengths) {
    for (const std::string& value : lengths)
        if (value != lengths.front()) return true;
    return false;
}

std::string SecondsText(long ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03ld", ms % 1000);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        text += f;
    }
    return text;
}

std::string BrokenOffMessage(const ExchangeResult& result) {
    const std::string n = std::to_string(result.bodyBytes);
    std::string note;
    if (!result.differingLengths.empty()) {
        std::string values;
        for (const std::string& value : result.differingLengths)
            values += (values.empty() ? "" : ", ") + value;
        note = "The reply declares differing lengths (Content-Length: " + values +
               "); it is shown as far as it came (" + n + " body bytes).";
    } else if (result.declaredLength >= 0) {
        note = "The reply broke off after " + n + " of " + std::to_string(result.declaredLength) +
               " body bytes.";
    } else {
        note = "The reply broke off after " + n + " body bytes; its length was not declared.";
    }
    if (result.timedOut)
        note += " Nothing more came within " + SecondsText(result.timeoutMs) + " s.";
    return note;
}

// A Digest challenge line that says its nonce is stale (stale=true, quoted or not).
bool IsStaleDigestChallenge(const std::string& line) {
    if (!StartsWithIgnoringCase(line, "www-authenticate:")) return false;
    std::string value = Trimmed(line.substr(std::strlen("www-authenticate:")));
    for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (value.rfind("digest", 0) != 0) return false;
    std::string packed;
    for (char ch : value)
        if (ch != ' ' && ch != '\t' && ch != '"') packed += ch;
    return packed.find("stale=true") != std::string::npos;
}

// A Digest answer refused as stale twice ends the transfer (libcurl would answer each new nonce
// without end): the first stale nonce is answered once more, the second is the loop.
constexpr int kStaleAnswersAllowed = 1;

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    // A new status line starts a new response (after a 100 Continue): keep only the last.
    if (line.rfind("HTTP/", 0) == 0) {
        c->NewResponse();
        c->wire.repliedAt = WireRecord::Clock::now();
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) c->status = std::strtol(line.c_str() + space, nullptr, 10);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (StartsWithIgnoringCase(line, "content-length:"))
        c->lengths.push_back(Trimmed(line.substr(std::strlen("content-length:"))));
    if (IsStaleDigestChallenge(line)) c->stale = true;
    c->headers += line;
    c->headers += "\r\n";
    if (line.empty()) {
        c->headersDone = true;
        if (c->status == 401 && c->stale && c->digestAnswer &&
            ++c->staleAnswers > kStaleAnswersAllowed) {
            c->staleLoop = true;
            return 0;  // ends the transfer before libcurl answers again
        }
    }
    return n;
}

void KeepSent(WireRecord& wire, const char* data, std::size_t size) {
    wire.sentBytes += size;
    const std::size_t room = kSentKeepLimit - std::min(kSentKeepLimit, wire.bytes.size());
    wire.bytes.append(data, std::min(size, room));
}

// Tells the requests of one transfer apart, counts the body bytes of the last one written and
// keeps its bytes as they went out, for the history (which masks them).
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* c = static_cast<Collected*>(user);
    if (!c) return 0;
    if (type == CURLINFO_HEADER_OUT && size >= 5 && std::memcmp(data, "POST ", 5) == 0) {
        if (c->requests > 0 && c->headersDone && c->status == 401) c->challenged = true;
        ++c->requests;
        c->bodyOut = 0;
        c->NewResponse();
        const std::string head(data, size);
        c->digestAnswer = head.find("\r\nAuthorization: Digest ") != std::string::npos;
        c->wire = WireRecord{};
        c->wire.sentAt = WireRecord::Clock::now();
        KeepSent(c->wire, data, size);
    } else if (type == CURLINFO_DATA_OUT) {
        c->bodyOut += size;
        KeepSent(c->wire, data, size);
    }
    return 0;
}

// Stops the transfer once the cap is reached instead of reading a large body we would throw
// away; a device that sends megabytes must not hold the window for them.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    c->received += n;
    const std::size_t take = std::min(n, kShortBodyLimit - c->body.size());
    c->body.append(data, take);
    if (take < n) {
        c->cut = true;
        return 0;
    }
    return n;
}

// The body of each request, read out by libcurl.
struct BodySource {
    const std::string* content = nullptr;
    std::size_t at = 0;
    Collected* got = nullptr;
};

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* b = static_cast<BodySource*>(user);
    const std::size_t n = std::min(size * count, b->content->size() - b->at);
    b->content->copy(buffer, n, b->at);
    b->at += n;
    return n;
}

// libcurl rewinds the body to answer a challenge, and also to send a request again on a fresh
// connection when a reused one ended without a reply, even after all of it went out. The
// device may have applied that one: it is not sent twice.
int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* b = static_cast<BodySource*>(user);
    const Collected& got = *b->got;
    if (got.requests > 0 && got.status == 0 && got.bodyOut >= b->content->size())
        return CURL_SEEKFUNC_FAIL;
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > b->content->size())
        return CURL_SEEKFUNC_CANTSEEK;
    b->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

const std::string& UserAgent() {
    static const std::string agent =
        std::string("DidUvoz/0.1 libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent;
}

// The schemes a 401's WWW-Authenticate fields offer, by their first word.
struct Offered {
    bool any = false;  // at least one field
    bool digest = false;
    bool basic = false;
};

Offered OfferedSchemes(const std::string& reply) {
    Offered offered;
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        if (StartsWithIgnoringCase(line, "www-authenticate:")) {
            const std::string value = Trimmed(line.substr(std::strlen("www-authenticate:")));
            offered.any = true;
            offered.digest = offered.digest || StartsWithIgnoringCase(value, "digest");
            offered.basic = offered.basic || StartsWithIgnoringCase(value, "basic");
        }
        at = end + 2;
    }
    return offered;
}

const char* const kMsgChallengeThenClose =
    "The device sent its authentication challenge and then closed or refused the connection; "
    "the answer could not be sent.";

const char* const kMayHaveBeenApplied = "; the request was sent and may have been applied";

std::string NoReplyText(const ExchangeResult& result) {
    switch (result.noReply) {
    case NoReplyReason::TimedOut: return NoReplyMessage(result.timeoutMs);
    case NoReplyReason::Closed:
        return std::string("The device closed the connection without a reply") +
               kMayHaveBeenApplied;
    case NoReplyReason::Reset:
        return std::string("The device reset the connection without a reply") + kMayHaveBeenApplied;
    case NoReplyReason::HeadersTooLarge:
        return std::string("The reply's headers are too large to read") + kMayHaveBeenApplied;
    case NoReplyReason::Failed:
        return "The reply could not be read (" + result.failure + ")" + kMayHaveBeenApplied;
    }
    return NoReplyMessage(result.timeoutMs);
}

}  // namespace

std::string NoReplyMessage(long timeoutMs) {
    return "No reply within " + SecondsText(timeoutMs) +
           " s; the request was sent and may have been applied";
}

std::string ExchangeMessage(const ExchangeResult& result) {
    switch (result.outcome) {
    case ExchangeOutcome::Replied: return {};
    case ExchangeOutcome::NoRequestLine:
        return "The request text has no request line (\"HTTP/1\"); nothing sent.";
    case ExchangeOutcome::BadUrl:
        return "The device address and request path do not form a URL; nothing sent.";
    case ExchangeOutcome::HostMismatch: return kMsgHostHeaderError;
    case ExchangeOutcome::SendFailed:
        return result.failure.empty() ? kMsgShortSendFail : result.failure;
    case ExchangeOutcome::NoReply: return NoReplyText(result);
    case ExchangeOutcome::BrokenOff: return BrokenOffMessage(result);
    case ExchangeOutcome::Cancelled: return kMsgCancelled;
    case ExchangeOutcome::NoInterface: return kMsgSelectInterface;
    case ExchangeOutcome::StaleLoop:
        return "The device refused each Digest answer with a new nonce marked stale "
               "(stale=true); stopped after " +
               std::to_string(result.staleAnswers) + " answers instead of looping.";
    }
    return {};
}

bool RequestWentOut(ExchangeOutcome outcome) {
    return outcome != ExchangeOutcome::NoRequestLine && outcome != ExchangeOutcome::BadUrl &&
           outcome != ExchangeOutcome::HostMismatch && outcome != ExchangeOutcome::NoInterface;
}

std::string HostFromAddress(const std::string& ip, const std::string& port) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    const std::string text = "http://" + UrlHostOf(ip) + ":" + port;
    char* host = nullptr;
    if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        CurlStr owned(host);
        return owned.get();
    }
    return ip;
}

Result<ShortRequestParts, ExchangeOutcome> SplitRequestText(const std::string& text) {
    const std::size_t version = text.find("HTTP/1");
    if (version == std::string::npos) return Fail(ExchangeOutcome::NoRequestLine);

    ShortRequestParts parts;
    const std::size_t slash = text.find('/');
    const long long length = static_cast<long long>(version) - 7;
    if (slash != std::string::npos && length > 0)
        parts.path = text.substr(slash + 1, static_cast<std::size_t>(length));

    const std::size_t blank = text.find("\r\n\r\n");
    parts.body = blank == std::string::npos ? text : text.substr(blank + 4);

    // Only a "Host" that starts a header line counts: a path such as "GetHostName" must not.
    const std::size_t headEnd = blank == std::string::npos ? text.size() : blank + 2;
    for (std::size_t at = text.find("Host"); at != std::string::npos && at < headEnd;
         at = text.find("Host", at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const std::size_t begin = at + 6;
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (begin < end) parts.hostValue = text.substr(begin, end - begin);
        break;
    }
    return parts;
}

std::string EscapeRequestPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool escapeStart =
            c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]);
        const bool bad = c <= 0x20 || c >= 0x7F || std::strchr("\"#<>\\^`{|}", c) != nullptr ||
                         (c == '%' && !escapeStart);
        if (bad) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Result<ExchangeUrl, ExchangeOutcome> SplitExchangeUrl(const std::string& address,
                                                      const std::string& path, const char* scheme) {
    GlobalInitOnce();
    const auto bad = Fail(ExchangeOutcome::BadUrl);
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return bad;
    const std::string text = std::string(scheme) + "://" + address + "/" + EscapeRequestPath(path);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return bad;
    char* h = nullptr;
    char* full = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK) return bad;
    CurlStr ownedHost(h);
    if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return bad;
    CurlStr ownedUrl(full);
    return ExchangeUrl{full ? full : "", h ? h : ""};
}

// One exchange's state across its attempts: an answer to a challenge goes out on the handle that
// read the challenge, so libcurl answers it without asking again. The attempt's buffers live here
// because the transfer runs between Start and Performed, on whoever performs it.
struct CShortExchange::State {
    explicit State(CShortConnection c) : conn(std::move(c)) {}
    CShortConnection conn;
    std::string url, host, content;
    std::unique_ptr<CURL, EasyDeleter> easy;
    bool fresh = false;  // on a new connection, never one that may have closed meanwhile
    enum class Stage { Single, First, Second } stage = Stage::Single;
    AuthScheme scheme = AuthScheme::Basic;
    Collected got;
    BodySource source;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char errorText[CURL_ERROR_SIZE] = {};
    std::optional<std::string> path;
    std::optional<ExchangeResult> first;  // the attempt without credentials
    ExchangeResult result;                // the end, once Start or Performed gave no handle

    // The handle set up for an attempt with scheme's credentials (None: without), or null with
    // the attempt's end in early when it cannot be made.
    CURL* Begin(AuthScheme with, ExchangeResult& early);
    ExchangeResult Finish(CURLcode rc);
    // The end of the exchange given the reported attempt's result.
    void End(ExchangeResult last);
};

CShortExchange::CShortExchange(const CShortConnection& connection, std::string requestUtf8)
    : m_request(std::move(requestUtf8)), m_state(std::make_unique<State>(connection)) {}

CShortExchange::~CShortExchange() = default;

void CShortExchange::State::End(ExchangeResult last) {
    if (stage == Stage::Second) {
        if (last.outcome == ExchangeOutcome::SendFailed && last.failure.empty())
            last.failure = kMsgChallengeThenClose;
        last.earlierAttempts.insert(last.earlierAttempts.begin(),
                                    {AuthScheme::None, first->outcome, first->status,
                                     std::move(first->fullReply), std::move(first->wire)});
        first.reset();
    }
    last.path = std::move(path);
    result = std::move(last);
}

void* CShortExchange::Start() {
    State& st = *m_state;
    ExchangeResult& result = st.result;
    auto split = SplitRequestText(m_request);
    if (!split) {
        result.outcome = split.error();
        return nullptr;
    }
    const ShortRequestParts& parts = split.value();
    result.path = parts.path;

    const CShortConnection& conn = st.conn;
    auto url = SplitExchangeUrl(conn.strAddress, parts.path, conn.https ? "https" : "http");
    if (!url) {
        result.outcome = url.error();
        return nullptr;
    }
    st.url = std::move(url.value().url);
    st.host = std::move(url.value().host);
    if (parts.hostValue != st.host) {
        result.outcome = ExchangeOutcome::HostMismatch;
        return nullptr;
    }
    st.content = parts.body + "\r\n\r\n";
    st.path = std::move(result.path);
    st.easy.reset(curl_easy_init());

    AuthScheme scheme = AuthScheme::Digest;
    if (conn.auth == AuthScheme::Basic) {
        scheme = AuthScheme::Basic;
    } else if (!conn.digestAsked) {
        // Neither Basic nor libcurl's empty Digest probe goes to a device that did not ask for
        // them: the first request carries no credentials, so a device without authentication
        // gets the request once, and one that wants Digest never sees the password.
        scheme = AuthScheme::None;
        st.stage = State::Stage::First;
    }
    ExchangeResult early;
    if (CURL* h = st.Begin(scheme, early)) return h;
    st.End(std::move(early));
    return nullptr;
}

void* CShortExchange::Performed(int code) {
    State& st = *m_state;
    ExchangeResult last = st.Finish(static_cast<CURLcode>(code));
    if (st.stage != State::Stage::First) {
        st.End(std::move(last));
        return nullptr;
    }
    const bool challenge =
        (last.outcome == ExchangeOutcome::Replied || last.outcome == ExchangeOutcome::BrokenOff) &&
        last.status == 401;
    if (!challenge) {
        st.End(std::move(last));
        return nullptr;
    }
    const Offered offered = OfferedSchemes(last.fullReply);
    AuthScheme answer = AuthScheme::None;
    if (offered.digest)
        answer = AuthScheme::Digest;
    else if (st.conn.auth == AuthScheme::Auto && (offered.basic || !offered.any))
        answer = AuthScheme::Basic;
    if (answer == AuthScheme::None) {
        st.End(std::move(last));
        return nullptr;
    }
    st.fresh = true;
    st.stage = State::Stage::Second;
    st.first = std::move(last);
    ExchangeResult early;
    if (CURL* h = st.Begin(answer, early)) return h;
    st.End(std::move(early));
    return nullptr;
}

ExchangeResult CShortExchange::TakeResult() { return std::move(m_state->result); }

ExchangeResult CShortConnection::Exchange(const std::string& requestUtf8) const {
    CShortExchange exchange(*this, requestUtf8);
    for (void* h = exchange.Start(); h; h = exchange.Performed(curl_easy_perform(h))) {
    }
    return exchange.TakeResult();
}

CURL* CShortExchange::State::Begin(AuthScheme with, ExchangeResult& result) {
    scheme = with;
    result.scheme = with;
    result.outcome = ExchangeOutcome::SendFailed;
    if (!easy) return nullptr;
    if (conn.cancel && conn.cancel->load()) {
        result.outcome = ExchangeOutcome::Cancelled;
        return nullptr;
    }
    CURL* h = easy.get();
    const std::string& strAuth = conn.strAuth;
    const bool https = conn.https;
    const std::string& user = conn.user;
    const std::string& password = conn.password;
    const std::string& caFile = conn.caFile;
    const bool insecure = conn.insecure;
    const auto* cancel = conn.cancel;
    const long connectTimeoutMs = conn.connectTimeoutMs;
    const long receiveTimeoutMs = conn.receiveTimeoutMs;
    State& transfer = *this;
    std::vector<std::string> lines = {"Content-Type:", "Expect:", "Accept:"};
    // Under Digest libcurl writes the Authorization header once the device has challenged.
    if (scheme == AuthScheme::Basic) lines.insert(lines.begin(), "Authorization: Basic " + strAuth);
    curl_slist* raw = nullptr;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(raw, line.c_str());
        if (!next) {
            curl_slist_free_all(raw);
            return nullptr;
        }
        raw = next;
    }
    headers.reset(raw);

    got = Collected{};
    got.content = content.size();
    curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    source = BodySource{&content, 0, &got};
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &source);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, transfer.fresh ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, receiveTimeoutMs);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    // The debug hook sees each request go out; with it, verbose output goes nowhere else.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &got);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    if (scheme == AuthScheme::Digest) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    errorText[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    if (https) {
        if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
        if (insecure) {
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        }
    }
    if (cancel) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    return h;
}

ExchangeResult CShortExchange::State::Finish(CURLcode rc) {
    ExchangeResult result;
    result.scheme = scheme;
    result.outcome = ExchangeOutcome::SendFailed;
    CURL* h = easy.get();
    const bool https = conn.https;
    const std::string& caFile = conn.caFile;
    const long connectTimeoutMs = conn.connectTimeoutMs;
    const long receiveTimeoutMs = conn.receiveTimeoutMs;
    const State& transfer = *this;
    // The buffer, the list and got live in the state; the handle may serve another attempt
    // and tells of closing its connection when cleaned up.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    headers.reset();
    result.wire = std::move(got.wire);
    // Whatever came of a cancelled exchange is dropped: it was abandoned, not answered.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = ExchangeOutcome::Cancelled;
        return result;
    }

    if (got.staleLoop) {
        result.outcome = ExchangeOutcome::StaleLoop;
        result.status = got.status;
        result.fullReply = got.headers;
        result.staleAnswers = got.staleAnswers;
        return result;
    }
    // A challenge whose answer could not go out (the device closed, or the new connection
    // failed) is not the reply, nor is any other challenge libcurl went on to answer.
    if (scheme == AuthScheme::Digest && got.headersDone && got.status == 401 &&
        (rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING)) {
        got.challenged = true;
        got.headersDone = false;
        got.bodyOut = 0;
    }
    // A reply whose header block arrived counts as read, even when its body was cut by us or
    // broke off later: what arrived is shown.
    const bool replied = rc == CURLE_OK || (got.headersDone && got.status >= 200);
    if (!replied) {
        // Whether the device may have acted on the request depends on whether all of it went
        // out, not on how long we waited or how the connection ended.
        if (got.requests > 0 && got.bodyOut >= content.size()) {
            result.outcome = ExchangeOutcome::NoReply;
            result.timeoutMs = receiveTimeoutMs;
            long osErrno = 0;
            curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
            const std::string words = errorText;
            if (rc == CURLE_OPERATION_TIMEDOUT) {
                result.noReply = NoReplyReason::TimedOut;
                result.timedOut = true;
            } else if (osErrno == ECONNRESET || words.find("reset by peer") != std::string::npos) {
                result.noReply = NoReplyReason::Reset;
            } else if (rc == CURLE_GOT_NOTHING || (rc == CURLE_RECV_ERROR && words.empty()) ||
                       rc == CURLE_PARTIAL_FILE || rc == CURLE_SEND_FAIL_REWIND) {
                result.noReply = NoReplyReason::Closed;
            } else if (words.find("too large") != std::string::npos ||
                       words.find("Too large") != std::string::npos || rc == CURLE_OUT_OF_MEMORY) {
                result.noReply = NoReplyReason::HeadersTooLarge;
            } else {
                result.noReply = NoReplyReason::Failed;
                result.failure = words.empty() ? curl_easy_strerror(rc) : words;
            }
            return result;
        }
        if (rc == CURLE_COULDNT_RESOLVE_HOST) {
            result.failure = "The device address " + transfer.host +
                             " could not be resolved (no such name, or no name server "
                             "reachable); nothing was sent.";
        } else if (https) {
            long verifyResult = 0;
            curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            // libcurl names the handshake's limit; a local port means the TCP connection stood.
            long localPort = 0;
            curl_easy_getinfo(h, CURLINFO_LOCAL_PORT, &localPort);
            const bool inHandshake =
                std::strstr(errorText, "SSL") != nullptr ||
                (localPort != 0 && std::strstr(errorText, "Connection timed out") == nullptr &&
                 std::strstr(errorText, "Failed to connect") == nullptr);
            if (rc == CURLE_OPERATION_TIMEDOUT && inHandshake)
                result.failure =
                    "HTTPS: the device took the connection but did not complete "
                    "the TLS handshake within " +
                    SecondsText(connectTimeoutMs) + " s; nothing was sent.";
            else
                result.failure =
                    TlsFailureMessage(rc, verifyResult, errorText, transfer.host, caFile);
        }
        if (result.failure.empty() && got.challenged) result.failure = kMsgChallengeThenClose;
        return result;
    }

    // Our own cap ends the transfer with a write error; anything else that failed after the
    // headers means the body never came whole.
    const bool cutByUs = rc == CURLE_WRITE_ERROR && got.cut;
    const bool whole = (rc == CURLE_OK || cutByUs) && !LengthsDiffer(got.lengths);
    result.outcome = whole ? ExchangeOutcome::Replied : ExchangeOutcome::BrokenOff;
    long responseCode = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);
    result.status = responseCode;
    result.bodyText = got.body.substr(0, got.body.find('\0'));
    result.fullReply = got.headers + result.bodyText;
    if (!whole) {
        curl_off_t declared = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        result.bodyBytes = got.received;
        result.declaredLength = declared;
        if (LengthsDiffer(got.lengths)) result.differingLengths = got.lengths;
        result.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        if (result.timedOut) result.timeoutMs = receiveTimeoutMs;
    }
    return result;
}
