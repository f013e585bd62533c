#include "ShortConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// What one transfer collected.
struct Collected {
    std::string headers;               // the last response's header block, CR LF line ends
    bool headersDone = false;          // its empty line was seen
    std::vector<std::string> lengths;  // its Content-Length values, as sent
    std::string body;                  // at most kShortBodyLimit bytes
    std::uint64_t received = 0;        // body bytes that arrived
    bool cut = false;                  // we stopped the transfer because the body was full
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

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    // A new status line starts a new response (after a 100 Continue): keep only the last.
    if (line.rfind("HTTP/", 0) == 0) {
        c->headers.clear();
        c->headersDone = false;
        c->lengths.clear();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (StartsWithIgnoringCase(line, "content-length:"))
        c->lengths.push_back(Trimmed(line.substr(std::strlen("content-length:"))));
    c->headers += line;
    c->headers += "\r\n";
    if (line.empty()) c->headersDone = true;
    return n;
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

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

const std::string& UserAgent() {
    static const std::string agent =
        std::string("DidUvoz/0.1 libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent;
}

// A 401's header block offers Digest when one of its WWW-Authenticate fields names it.
bool OffersDigest(const std::string& reply) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        if (StartsWithIgnoringCase(line, "www-authenticate:") &&
            StartsWithIgnoringCase(Trimmed(line.substr(std::strlen("www-authenticate:"))),
                                   "digest"))
            return true;
        at = end + 2;
    }
    return false;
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
    case ExchangeOutcome::NoReply: return NoReplyMessage(result.timeoutMs);
    case ExchangeOutcome::BrokenOff: return BrokenOffMessage(result);
    case ExchangeOutcome::Cancelled: return kMsgCancelled;
    }
    return {};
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

bool SplitRequestText(const std::string& text, ShortRequestParts& parts) {
    const std::size_t version = text.find("HTTP/1");
    if (version == std::string::npos) return false;

    parts.path.clear();
    const std::size_t slash = text.find('/');
    const long long length = static_cast<long long>(version) - 7;
    if (slash != std::string::npos && length > 0)
        parts.path = text.substr(slash + 1, static_cast<std::size_t>(length));

    const std::size_t blank = text.find("\r\n\r\n");
    parts.body = blank == std::string::npos ? text : text.substr(blank + 4);

    // Only a "Host" that starts a header line counts: a path such as "GetHostName" must not.
    const std::size_t headEnd = blank == std::string::npos ? text.size() : blank + 2;
    parts.hostValue.clear();
    for (std::size_t at = text.find("Host"); at != std::string::npos && at < headEnd;
         at = text.find("Host", at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const std::size_t begin = at + 6;
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (begin < end) parts.hostValue = text.substr(begin, end - begin);
        break;
    }
    return true;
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

bool SplitExchangeUrl(const std::string& address, const std::string& path, std::string& url,
                      std::string& host, const char* scheme) {
    GlobalInitOnce();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return false;
    const std::string text = std::string(scheme) + "://" + address + "/" + EscapeRequestPath(path);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* h = nullptr;
    char* full = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK) return false;
    CurlStr ownedHost(h);
    if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return false;
    CurlStr ownedUrl(full);
    host = h ? h : "";
    url = full ? full : "";
    return true;
}

ExchangeResult CShortConnection::Exchange(const std::string& requestUtf8) const {
    ExchangeResult result;
    ShortRequestParts parts;
    if (!SplitRequestText(requestUtf8, parts)) return result;
    result.path = parts.path;

    std::string url, host;
    if (!SplitExchangeUrl(strAddress, parts.path, url, host, https ? "https" : "http")) {
        result.outcome = ExchangeOutcome::BadUrl;
        return result;
    }
    if (parts.hostValue != host) {
        result.outcome = ExchangeOutcome::HostMismatch;
        return result;
    }

    if (auth != AuthScheme::Auto) {
        ExchangeResult done = Attempt(url, host, parts.body, auth);
        done.path = std::move(result.path);
        return done;
    }
    ExchangeResult basic = Attempt(url, host, parts.body, AuthScheme::Basic);
    basic.path = result.path;
    if (basic.outcome != ExchangeOutcome::Replied || basic.status != 401 ||
        !OffersDigest(basic.fullReply))
        return basic;
    ExchangeResult digest = Attempt(url, host, parts.body, AuthScheme::Digest);
    digest.path = std::move(result.path);
    digest.earlierAttempts.push_back(
        {AuthScheme::Basic, basic.outcome, basic.status, std::move(basic.fullReply)});
    return digest;
}

ExchangeResult CShortConnection::Attempt(const std::string& url, const std::string& host,
                                         const std::string& body, AuthScheme scheme) const {
    ExchangeResult result;
    result.scheme = scheme;
    result.outcome = ExchangeOutcome::SendFailed;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return result;
    CURL* h = easy.get();

    const std::string content = body + "\r\n\r\n";
    std::vector<std::string> lines = {"Content-Type:", "Expect:", "Accept:"};
    // Under Digest libcurl writes the Authorization header once the device has challenged.
    if (scheme == AuthScheme::Basic) lines.insert(lines.begin(), "Authorization: Basic " + strAuth);
    curl_slist* raw = nullptr;
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(raw, line.c_str());
        if (!next) {
            curl_slist_free_all(raw);
            return result;
        }
        raw = next;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);

    Collected got;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, content.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, receiveTimeoutMs);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);

    if (scheme == AuthScheme::Digest) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    char errorText[CURL_ERROR_SIZE] = {};
    if (https) {
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
        if (insecure) {
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        }
    }
    if (cancel) {
        if (cancel->load()) {
            result.outcome = ExchangeOutcome::Cancelled;
            return result;
        }
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(h);
    // Whatever came of a cancelled exchange is dropped: it was abandoned, not answered.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = ExchangeOutcome::Cancelled;
        return result;
    }
    long responseCode = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);

    // A reply whose header block arrived counts as read, even when its body was cut by us or
    // broke off later: what arrived is shown.
    const bool replied = rc == CURLE_OK || (got.headersDone && responseCode >= 200);
    if (!replied && https) {
        long verifyResult = 0;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        result.failure = TlsFailureMessage(rc, verifyResult, errorText, host, caFile);
    }
    if (!replied) {
        // Whether the device may have acted on the request depends on whether all of it went
        // out, not on how long we waited: only then is a timeout "no reply" and not "not sent".
        curl_off_t uploaded = 0;
        if (rc == CURLE_OPERATION_TIMEDOUT &&
            curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
            uploaded >= static_cast<curl_off_t>(content.size())) {
            result.outcome = ExchangeOutcome::NoReply;
            result.timedOut = true;
            result.timeoutMs = receiveTimeoutMs;
        }
        return result;
    }

    // Our own cap ends the transfer with a write error; anything else that failed after the
    // headers means the body never came whole.
    const bool cutByUs = rc == CURLE_WRITE_ERROR && got.cut;
    const bool whole = (rc == CURLE_OK || cutByUs) && !LengthsDiffer(got.lengths);
    result.outcome = whole ? ExchangeOutcome::Replied : ExchangeOutcome::BrokenOff;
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
