/*
 * Builds the request bytes sent to or shown for a device: the Basic credentials in Base64, the
 * short connection's HTTP header, the long connection's keep-alive request with its body, and the
 * XML opening of the built-in sample bodies. Every header line ends in CR LF, and each header ends
 * with an empty CR LF line.
 */
#include "RequestText.h"

#include "codec/Base64.h"

const char* const kDigestAuthorizationNote = "Digest (answered to the device's challenge)";
const char* const kSampleNamespace = "http://www.diduvoz.example/ver10";

std::string BasicCredentials(const std::string& user, const std::string& password) {
    // User "a" and password "b" encode "a:b" as "YTpi".
    return EncodeBase64Text(CBase64{}, user + ":" + password);
}

std::string FormatShortRequestHeader(const std::string& path, const std::string& auth,
                                     const std::string& host, bool withLength, std::size_t length,
                                     ShownAuthorization shown) {
    // Under DigestNote the auth argument is not used; the note is shown instead.
    const std::string authorization = shown == ShownAuthorization::DigestNote
                                          ? std::string(kDigestAuthorizationNote)
                                          : "Basic " + auth;
    std::string text = "POST /" + path + " HTTP/1.1\r\nAuthorization: " + authorization +
                       "\r\nUser-Agent: DidUvoz\r\nHost: " + host + "\r\n";
    // Without withLength the length argument is ignored and no Content-Length line is written.
    if (withLength) text += "Content-Length: " + std::to_string(length) + "\r\n";
    text += "\r\n";
    return text;
}

std::string FormatKeepAliveRequest(const std::string& host, const std::string& interfaceName,
                                   const std::string& base64Credentials, const std::string& body) {
    std::string request;
    // 200 bytes cover the fixed header text; the rest is what the variable parts add.
    request.reserve(200 + interfaceName.size() + base64Credentials.size() + host.size() +
                    body.size());
    request += "POST /" + interfaceName + " HTTP/1.1\r\n";
    request += "Authorization: Basic " + base64Credentials + "\r\n";
    request += "User-Agent: DidUvoz\r\n";
    request += "Host: " + host + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Keep-Alive: 300 \r\n";  // the blank before CR LF is what devices have always seen
    request += "\r\n";
    request += body;  // whole, NUL bytes included, so it matches Content-Length
    return request;
}

std::string BuiltinHeader(const std::string& root) {
    // For root "Foo" this is the declaration, CR LF, the Foo start tag with version and xmlns, CR
    // LF, then a TAB before the first child the caller appends.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<") + root +
           " version=\"1.0\" xmlns=\"" + kSampleNamespace + "\">\r\n\t";
}
