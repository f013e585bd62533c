/*
 * Frames long-port requests from a raw byte stream and builds their replies. TakeRequest cuts
 * whole requests off a per-connection buffer, SubscriptionChangeOf and SubscribedAfter track
 * whether a connection wants pushes, and LongReply answers each request. The caller keeps the
 * pending buffer between reads and calls TakeRequest until it returns nothing.
 */
#include "LongPortWire.h"

#include <cstdlib>

namespace devsim {

namespace {

// Lowercases ASCII letters only, so header names compare without regard to case while every other
// byte, UTF-8 included, passes through unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<std::string> TakeRequest(std::string& pending) {
    // Blank lines before a request are dropped first, so a stray CRLF after a body never becomes
    // an empty request.
    std::size_t lead = 0;
    while (lead < pending.size() && (pending[lead] == '\r' || pending[lead] == '\n')) ++lead;
    pending.erase(0, lead);
    const std::size_t crlf = pending.find("\r\n\r\n");
    const std::size_t lf = pending.find("\n\n");
    std::size_t headerEnd;
    // Whichever blank-line form comes first ends the header. A header ending in "\n\n" is
    // therefore not read on into a body that happens to hold "\r\n\r\n".
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        headerEnd = crlf + 4;
    else if (lf != std::string::npos)
        headerEnd = lf + 2;
    else
        return std::nullopt;
    const std::string head = Lower(pending.substr(0, headerEnd));
    std::size_t length = 0;
    // The label starts with a newline, so it matches only at the start of a header line and never
    // on the request line. Its length is 16. Without the header the body length is 0.
    const std::size_t label = head.find("\ncontent-length:");
    if (label != std::string::npos) length = std::strtoul(head.c_str() + label + 16, nullptr, 10);
    // The body has not fully arrived: with a 40-byte header and Content-Length 10, 45 pending
    // bytes return nothing and stay buffered.
    if (pending.size() < headerEnd + length) return std::nullopt;
    std::string request = pending.substr(0, headerEnd + length);
    pending.erase(0, headerEnd + length);
    return request;
}

SubscriptionChange SubscriptionChangeOf(const std::string& request) {
    const std::string open = "<subscribeFlag>";
    const std::size_t start = request.find(open);
    if (start == std::string::npos) return SubscriptionChange::None;
    const std::size_t from = start + open.size();
    // The flag is the text up to the next '<', trimmed of whitespace. When no '<' follows, the
    // flag is empty.
    const std::size_t end = request.find('<', from);
    std::string flag = request.substr(from, end == std::string::npos ? 0 : end - from);
    const std::size_t first = flag.find_first_not_of(" \t\r\n");
    const std::size_t last = flag.find_last_not_of(" \t\r\n");
    flag = first == std::string::npos ? std::string() : flag.substr(first, last - first + 1);
    if (flag.empty()) return SubscriptionChange::None;
    // Only the exact upper-case word unsubscribes; any other non-empty text counts as a subscribe.
    return flag == "UNSUBSCRIBE" ? SubscriptionChange::Unsubscribe : SubscriptionChange::Subscribe;
}

bool SubscribedAfter(bool subscribed, const std::string& request, bool ignoreUnsubscribe) {
    switch (SubscriptionChangeOf(request)) {
    case SubscriptionChange::None: return subscribed;
    case SubscriptionChange::Subscribe: return true;
    // After an unsubscribe the connection stays subscribed only if it already was and
    // ignoreUnsubscribe is set.
    case SubscriptionChange::Unsubscribe: return subscribed && ignoreUnsubscribe;
    }
    return subscribed;
}

std::string LongReply(const std::string& request, const std::string& serverAddress) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n";
    // The name is matched anywhere in the request, in the path as well as the body.
    if (request.find("SetSubscribe") != std::string::npos) {
        body += "<serverAddress><![CDATA[" + serverAddress + "]]></serverAddress>\r\n";
    } else {
        body += "<status>success</status>\r\n";
    }
    body += "</config>\r\n";
    // Content-Length is the byte size of the body built above.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

}  // namespace devsim
