/*
 * Reads one untrusted datagram into a Message with pugixml, bounding its size, nesting depth,
 * field length and list counts, and reads the name, hardware and location scopes into ScopeFacts.
 * ParseMessage checks the size and turns an allocation failure into TooLarge. Read refuses a
 * doctype, a parse error or deep nesting before it looks at the envelope. Elements are matched by
 * local name alone, so any namespace prefix passes, and a failed lookup gives a null node whose
 * text is empty, so lookups can be chained.
 */
#include "discovery/Message.h"

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include <pugixml.hpp>

#include "discovery/Probe.h"

namespace discovery {

// The final return covers a value outside the listed enumerators.
std::string MessageErrorMessage(MessageError error) {
    switch (error) {
    case MessageError::TooLarge:
        return "The discovery message is over " + std::to_string(kMaxDatagramBytes) +
               " bytes; it is not read.";
    case MessageError::Malformed: return "The discovery message is not well-formed XML.";
    case MessageError::Doctype:
        return "The discovery message declares a document type; it is not read.";
    case MessageError::NotDiscovery:
        return "The message is not a ProbeMatches, Hello or Bye envelope.";
    case MessageError::NoEndpoint: return "The discovery message names no endpoint address.";
    }
    return "The discovery message could not be read.";
}

namespace {

// Drops everything up to the last colon, so soap:Envelope and Envelope both give Envelope.
std::string_view LocalName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first element child with that local name, or a null node when there is none or when
// parent is itself null.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && LocalName(child) == local) return child;
    return {};
}

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMaxFieldBytes)); }

std::string_view Trim(std::string_view text) {
    const char* space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Trims before cutting, so leading whitespace does not use up kMaxFieldBytes.
std::string TextOf(const pugi::xml_node& node) { return Cut(Trim(node.child_value())); }

// Splits on spaces, tabs and line breaks and keeps at most kMaxListItems items, each cut to
// kMaxFieldBytes: "  a  b\n" gives a and b.
std::vector<std::string> ListOf(const pugi::xml_node& node) {
    std::vector<std::string> items;
    std::string_view rest = node.child_value();
    while (items.size() < kMaxListItems) {
        const std::size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \t\r\n");
        items.push_back(Cut(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return items;
}

// Depth counts levels below root, and root's own children are at depth 0. Reaching any node, text
// nodes included, at depth kMaxDepth returns true, so at most 32 levels are accepted.
bool TooDeep(const pugi::xml_node& root) {
    // Iterative walk: a hostile nesting must not recurse in our code either.
    std::size_t depth = 0;
    pugi::xml_node node = root.first_child();
    while (node) {
        if (depth >= kMaxDepth) return true;
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until an ancestor has a next sibling, and stops once it is back at root.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == root) return false;
            --depth;
        }
        if (node) node = node.next_sibling();
    }
    return false;
}

// An endpoint is kept only if it has a non-empty Address; its lists may be empty.
std::optional<Endpoint> ReadEndpoint(const pugi::xml_node& holder) {
    const pugi::xml_node reference = Child(holder, "EndpointReference");
    Endpoint endpoint;
    endpoint.address = TextOf(Child(reference, "Address"));
    if (endpoint.address.empty()) return std::nullopt;
    endpoint.types = ListOf(Child(holder, "Types"));
    endpoint.scopes = ListOf(Child(holder, "Scopes"));
    endpoint.xaddrs = ListOf(Child(holder, "XAddrs"));
    return endpoint;
}

Result<Message, MessageError> Read(std::string_view datagram) {
    pugi::xml_document document;
    // parse_doctype keeps the declaration as a node, so it is seen and refused; pugixml expands
    // only the five predefined entities and character references, never declared ones.
    const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_pi;
    const pugi::xml_parse_result parsed =
        document.load_buffer(datagram.data(), datagram.size(), options, pugi::encoding_utf8);
    // This check runs before the parse result is tested, so a document that has a doctype and also
    // fails to parse is reported as Doctype.
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype) return Fail(MessageError::Doctype);
    if (!parsed) return Fail(MessageError::Malformed);
    if (TooDeep(document)) return Fail(MessageError::Malformed);

    const pugi::xml_node envelope = document.document_element();
    // document_element is the first element; when there is none it is a null node, whose empty
    // name fails here.
    if (LocalName(envelope) != "Envelope") return Fail(MessageError::NotDiscovery);
    const pugi::xml_node header = Child(envelope, "Header");
    const pugi::xml_node body = Child(envelope, "Body");
    if (!body) return Fail(MessageError::NotDiscovery);

    Message message;
    message.messageId = TextOf(Child(header, "MessageID"));
    message.relatesTo = TextOf(Child(header, "RelatesTo"));
    // ProbeMatches is tried first, then Hello, then Bye; the first one present in the body decides
    // the kind.
    if (const pugi::xml_node matches = Child(body, "ProbeMatches")) {
        message.kind = MessageKind::ProbeMatches;
        for (pugi::xml_node match = matches.first_child(); match; match = match.next_sibling()) {
            // The cap counts only endpoints kept; skipped children and matches without an address
            // do not count toward it.
            if (message.endpoints.size() >= kMaxMatchesPerMessage) break;
            if (match.type() != pugi::node_element || LocalName(match) != "ProbeMatch") continue;
            if (auto endpoint = ReadEndpoint(match))
                message.endpoints.push_back(std::move(*endpoint));
        }
    } else if (const pugi::xml_node hello = Child(body, "Hello")) {
        message.kind = MessageKind::Hello;
        if (auto endpoint = ReadEndpoint(hello)) message.endpoints.push_back(std::move(*endpoint));
    } else if (const pugi::xml_node bye = Child(body, "Bye")) {
        message.kind = MessageKind::Bye;
        if (auto endpoint = ReadEndpoint(bye)) message.endpoints.push_back(std::move(*endpoint));
    } else {
        return Fail(MessageError::NotDiscovery);
    }
    // Also reached when every endpoint lacked an Address.
    if (message.endpoints.empty()) return Fail(MessageError::NoEndpoint);
    return message;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign is decoded only when two hex digits follow it: "a%2Fb" gives "a/b", while
        // "%G1" or a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Append(std::string& into, std::string_view value) {
    // Once into is full, further values are ignored; otherwise a value is joined with one space,
    // and the whole is cut back to kMaxFieldBytes.
    if (value.empty() || into.size() >= kMaxFieldBytes) return;
    if (!into.empty()) into += ' ';
    into += PercentDecoded(value);
    if (into.size() > kMaxFieldBytes) into.resize(kMaxFieldBytes);
}

}  // namespace

Result<Message, MessageError> ParseMessage(std::string_view datagram) {
    // An oversized buffer is refused before pugixml sees it.
    if (datagram.size() > kMaxDatagramBytes) return Fail(MessageError::TooLarge);
    try {
        return Read(datagram);
    } catch (const std::bad_alloc&) {
        return Fail(MessageError::TooLarge);
    }
}

ScopeFacts ReadScopes(const std::vector<std::string>& scopes) {
    static constexpr std::string_view kPrefix = "onvif://www.onvif.org/";
    ScopeFacts facts;
    for (const std::string& scope : scopes) {
        std::string_view rest = scope;
        // Scopes without the prefix are ignored; the comparison is case-sensitive.
        if (rest.substr(0, kPrefix.size()) != kPrefix) continue;
        rest.remove_prefix(kPrefix.size());
        // Each key is tried on every scope: the remainder name/Front%20Door appends Front Door to
        // facts.name.
        for (auto [key, into] : {std::pair<std::string_view, std::string*>{"name/", &facts.name},
                                 {"hardware/", &facts.hardware},
                                 {"location/", &facts.location}}) {
            if (rest.substr(0, key.size()) == key) Append(*into, rest.substr(key.size()));
        }
    }
    return facts;
}

}  // namespace discovery
