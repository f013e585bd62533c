/*
 * Builds a subscription request from a protocol file. The interface name is cut from the file's
 * path, and the file's text becomes the body of a keep-alive request. A learnt server address then
 * replaces the one written in the file; when that changes the text, the Content-Length field is
 * rewritten to the new body size. An empty host, or a file that is refused or empty, gives no
 * request.
 */
#include "Subscription.h"

#include <utility>

#include "common/HostAddress.h"
#include "common/RequestFileLimit.h"
#include "platform/Files.h"

namespace {
// ASCII only: bytes outside A to Z, non-ASCII ones included, compare as they are.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}
}  // namespace

std::string InterfaceNameFromPath(const std::string& path) {
    static const std::string kPrefix = "SUBSCRIBE_";
    const std::size_t prefix = path.find(kPrefix);
    if (prefix == std::string::npos) return {};
    const std::size_t start = prefix + kPrefix.size();
    // The name runs from the first SUBSCRIBE_ to the first _test after it, so
    // dir/SUBSCRIBE_Alarm_test.xml gives Alarm; a path lacking either gives an empty name.
    const std::size_t end = path.find("_test", start);
    if (end == std::string::npos) return {};
    return path.substr(start, end - start);
}

std::string SubscriptionLabel(const std::string& interfaceName, const std::string& file) {
    // Without an interface name, the file's name without its folder stands in.
    if (!interfaceName.empty()) return interfaceName;
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::optional<std::string> LoadProtocolFile(const std::string& path) {
    // A file over the limit is refused unread (CheckRequestFile says why): a huge or sparse
    // file must not exhaust memory. A FIFO, a device or a folder is refused without waiting for
    // a writer; like an empty file it gives no request.
    platform::BoundedRead read = platform::ReadBoundedFile(path, kRequestFileLimit);
    if (read.status != platform::BoundedRead::Status::Read || read.text.empty())
        return std::nullopt;
    return std::move(read.text);
}

std::string SubstituteServerAddress(const std::string& request, const std::string& interfaceName,
                                    const std::string& serverAddress) {
    // With no learnt address, or for SetSubscribe in any letter case, the request goes out as
    // built.
    if (serverAddress.empty() || EqualsIgnoringCase(interfaceName, "SetSubscribe")) return request;
    static const std::string kLabel = "serverAddress";
    static const std::string kOpen = "CDATA[";
    const std::size_t label = request.find(kLabel);
    if (label == std::string::npos) return request;
    const std::size_t open = request.find(kOpen, label + kLabel.size());
    if (open == std::string::npos) return request;
    const std::size_t first = open + kOpen.size();
    const std::size_t close = request.find("]]>", first);
    if (close == std::string::npos) return request;
    const std::string oldAddress = request.substr(first, close - first);
    // The address to replace is the CDATA text after the first serverAddress label; an empty one
    // is left alone, since it would match at every position.
    if (oldAddress.empty()) return request;

    std::string result;
    result.reserve(request.size());
    std::size_t from = 0;
    for (std::size_t at = request.find(oldAddress); at != std::string::npos;
         at = request.find(oldAddress, from)) {
        result.append(request, from, at - from);
        result += serverAddress;
        from = at + oldAddress.size();
    }
    result.append(request, from, std::string::npos);
    return result;
}

namespace {
// A learnt address of another length changes the body; the length on the wire must follow it.
void FixContentLength(std::string& request) {
    static const std::string kField = "\r\nContent-Length: ";
    const std::size_t headerEnd = request.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return;
    const std::size_t field = request.find(kField);
    if (field == std::string::npos || field >= headerEnd) return;
    const std::size_t value = field + kField.size();
    const std::size_t valueEnd = request.find("\r\n", value);
    // The body is everything after the first empty line. The field is used only when it lies in
    // the header, matched exactly in this case and spacing.
    const std::size_t bodySize = request.size() - (headerEnd + 4);
    const std::string digits = std::to_string(bodySize);
    request.replace(value, valueEnd - value, digits);
}
}  // namespace

std::optional<std::string> BuildSubscribeRequest(
    const std::string& host, const std::string& interfaceName, const std::string& protocolFile,
    const std::string& user, const std::string& password, const std::string& serverAddress) {
    if (host.empty()) return std::nullopt;
    std::optional<std::string> body = LoadProtocolFile(protocolFile);
    if (!body) return std::nullopt;
    const std::string credentials = BasicCredentials(user, password);
    // An IPv6 literal goes into the Host field in brackets, as HTTP writes it.
    const std::string request =
        FormatKeepAliveRequest(host_address::UrlHostOf(host), interfaceName, credentials, *body);
    std::string result = SubstituteServerAddress(request, interfaceName, serverAddress);
    // An unchanged request keeps the Content-Length it was built with.
    if (result != request) FixContentLength(result);
    return result;
}
