#pragma once
// The discovery messages a device sends (ProbeMatches, Hello, Bye), read with every field bounded:
// a datagram from anyone on the network must not make the console hold more than these limits.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace discovery {

// One UDP datagram can carry no more.
inline constexpr std::size_t kMaxDatagramBytes = 65536;
// Each text (an address, one transport address, one type, one scope) is cut to this many bytes.
inline constexpr std::size_t kMaxFieldBytes = 1024;
// Items kept per list (transport addresses, types, scopes); the rest are dropped.
inline constexpr std::size_t kMaxListItems = 32;
// Endpoints kept from one ProbeMatches.
inline constexpr std::size_t kMaxMatchesPerMessage = 64;
// Element nesting read at most (pugixml itself recurses only when the document is freed).
inline constexpr std::size_t kMaxDepth = 32;

enum class MessageKind { ProbeMatches, Hello, Bye };

struct Endpoint {
    std::string address;  // the EndpointReference Address, the key devices merge by
    std::vector<std::string> types;
    std::vector<std::string> scopes;
    std::vector<std::string> xaddrs;
};

struct Message {
    MessageKind kind = MessageKind::ProbeMatches;
    std::string messageId;
    std::string relatesTo;  // ProbeMatches only: the probe's MessageID
    std::vector<Endpoint> endpoints;
};

enum class MessageError {
    TooLarge,      // over kMaxDatagramBytes
    Malformed,     // not well-formed XML, or nested deeper than kMaxDepth
    Doctype,       // a document type declaration (entities are never expanded)
    NotDiscovery,  // not a SOAP envelope whose body is ProbeMatches, Hello or Bye
    NoEndpoint,    // no endpoint with an address
};

std::string MessageErrorMessage(MessageError error);

Result<Message, MessageError> ParseMessage(std::string_view datagram);

// The scopes the window and the command line show, percent-decoded and cut to kMaxFieldBytes;
// empty when the device names none. Several scopes of one kind are joined by a space.
struct ScopeFacts {
    std::string name;
    std::string hardware;
    std::string location;
};
ScopeFacts ReadScopes(const std::vector<std::string>& scopes);

}  // namespace discovery
