#pragma once
// Every request text the console composes: the short connection's header, the long connection's
// keep-alive request, the opening of the built-in sample bodies and the Authorization value.
// Devices compare these bytes; the tests pin them.
#include <cstddef>
#include <string>

// The Basic Authorization value's credentials: user ":" password in Base64, any length.
std::string BasicCredentials(const std::string& user, const std::string& password);

// What the short header's Authorization line shows: the Basic credentials, or under Digest the
// note that the answer to the device's challenge goes there instead.
enum class ShownAuthorization { Basic, DigestNote };

// The Authorization line's value shown under Digest; the wire carries libcurl's answer.
extern const char* const kDigestAuthorizationNote;

// "POST /%s HTTP/1.1\r\nAuthorization: Basic %s\r\nUser-Agent: DidUvoz\r\nHost: %s\r\n"
// then "Content-Length: %d\r\n" when withLength, then "\r\n".
std::string FormatShortRequestHeader(const std::string& path, const std::string& auth,
                                     const std::string& host, bool withLength, std::size_t length,
                                     ShownAuthorization shown = ShownAuthorization::Basic);

// The keep-alive header (Content-Length = body size) followed by the whole body, any size,
// NUL bytes included.
std::string FormatKeepAliveRequest(const std::string& host, const std::string& interfaceName,
                                   const std::string& base64Credentials, const std::string& body);

// The XML declaration line, CR LF, the root's start tag with version and xmlns, CR LF, TAB.
std::string BuiltinHeader(const std::string& root);

// Namespace URI of the sample bodies.
extern const char* const kSampleNamespace;
