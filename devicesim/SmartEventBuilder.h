#pragma once
// Messages the simulated device pushes on the long connection. Own encoder on purpose: the
// simulator shares no code with the console.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Standard alphabet, '=' padding; lineEnd after every wrapColumn characters (0: one line).
std::string Base64Encode(const std::string& bytes, std::size_t wrapColumn = 0,
                         const char* lineEnd = "\r\n");

// Text with &, <, > and " escaped, for element text and double-quoted attributes.
std::string EscapeXml(const std::string& text);

struct SmartEventTarget {
    std::string picture;                                      // raw bytes, encoded by the builder
    std::optional<std::string> type = std::string("string");  // "type" attribute; nullopt: none
};

struct SmartEventSpec {
    std::optional<std::string> smartType = std::string("Face");  // nullopt: no "smartType"
    std::optional<std::string> sourcePicture;                    // nullopt: no "sourceDataInfo"
    std::vector<SmartEventTarget> targets;
    // Text of "count" of "listInfo"; nullopt: the number of targets. See omitCount.
    std::optional<std::string> countText;
    bool omitCount = false;           // "listInfo" without a "count" attribute
    bool omitListInfo = false;        // no "listInfo" at all
    std::size_t wrapColumn = 0;       // Base64 line length, 0 for one line
    std::size_t minMessageSize = 0;   // filler element added until the whole message is this big
    std::string host = "192.0.2.10";  // Host header value (documentation address)
};

// The XML body alone.
std::string BuildSmartEventBody(const SmartEventSpec& ev);

// "POST /SendSmartEvent HTTP/1.1" with headers (Content-Length, then Content-Type) and the body.
std::string BuildSmartEventMessage(const SmartEventSpec& ev);

// A short pushed motion alarm, well under 20480 bytes.
std::string BuildAlarmMessage(int channel = 1, const std::string& host = "192.0.2.10");

// Wraps an XML body in a pushed POST to path with the usual headers.
std::string BuildPushedPost(const std::string& path, const std::string& host,
                            const std::string& body);

}  // namespace devsim
