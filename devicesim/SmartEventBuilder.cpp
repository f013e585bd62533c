/*
 * Builds the raw HTTP POST messages the simulated device pushes: XML bodies for smart events and
 * motion alarms, with its own Base64 and XML escaping. BuildSmartEventMessage renders the body
 * through BodyWithFiller and wraps it with BuildPushedPost. When the spec asks for a minimum
 * message size, it renders again with a growing filler element until the whole message, headers
 * included, is that big. The helpers keep no state between calls.
 */
#include "SmartEventBuilder.h"

namespace devsim {

namespace {

const char kSimAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kConfigOpen[] = "<config version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">";

// Element order is fixed: smartType, a constant eventTime, the source picture, listInfo, then the
// filler just before the closing tag, so filler never moves the other elements. A filler of 0
// leaves the reserved element out entirely.
std::string BodyWithFiller(const SmartEventSpec& ev, std::size_t filler) {
    std::string body = kXmlHead;
    body += kConfigOpen;
    if (ev.smartType) body += "<smartType>" + EscapeXml(*ev.smartType) + "</smartType>";
    body += "<eventTime>2024-05-06 07:08:09</eventTime>";
    if (ev.sourcePicture) {
        body += "<sourceDataInfo><dataType>0</dataType><sourceBase64Data>";
        body += Base64Encode(*ev.sourcePicture, ev.wrapColumn);
        body += "</sourceBase64Data></sourceDataInfo>";
    }
    if (!ev.omitListInfo) {
        body += "<listInfo";
        if (!ev.omitCount) {
            const std::string count =
                ev.countText ? *ev.countText : std::to_string(ev.targets.size());
            body += " count=\"" + EscapeXml(count) + "\"";
        }
        body += ">";
        // Target ids count from 1 in vector order, so the third target gets targetId 3.
        int id = 1;
        for (const SmartEventTarget& target : ev.targets) {
            body += "<item><targetId>" + std::to_string(id++) + "</targetId><targetImageData>";
            body += "<targetBase64Data";
            if (target.type) body += " type=\"" + EscapeXml(*target.type) + "\"";
            body += ">" + Base64Encode(target.picture, ev.wrapColumn);
            body += "</targetBase64Data></targetImageData></item>";
        }
        body += "</listInfo>";
    }
    if (filler > 0) body += "<reserved>" + std::string(filler, 'x') + "</reserved>";
    body += "</config>";
    return body;
}

}  // namespace

std::string EscapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Base64Encode(const std::string& bytes, std::size_t wrapColumn, const char* lineEnd) {
    std::string out;
    // The exact encoded size is 4 characters per started 3-byte group; 3% on top plus 4 leaves
    // room for line ends. For example, 300 bytes encode to 400 characters and reserve 416.
    out.reserve((bytes.size() + 2) / 3 * 4 * 103 / 100 + 4);
    std::size_t column = 0;
    auto put = [&](char c) {
        // The line end goes in before a character, not after one, so the output never ends with a
        // line end. With wrapColumn 4, eight characters become "ABCD\r\nEFGH".
        if (wrapColumn > 0 && column == wrapColumn) {
            out += lineEnd;
            column = 0;
        }
        out += c;
        ++column;
    };
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned b0 = in[i];
        // Missing bytes past the end count as zero. The matching output characters below become
        // '=' instead, so 1 input byte gives 2 characters plus "==", and 2 bytes give 3 plus "=".
        const unsigned b1 = i + 1 < n ? in[i + 1] : 0;
        const unsigned b2 = i + 2 < n ? in[i + 2] : 0;
        put(kSimAlphabet[b0 >> 2]);
        put(kSimAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < n ? kSimAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < n ? kSimAlphabet[b2 & 63] : '=');
    }
    return out;
}

std::string BuildSmartEventBody(const SmartEventSpec& ev) { return BodyWithFiller(ev, 0); }

std::string BuildPushedPost(const std::string& path, const std::string& host,
                            const std::string& body) {
    // Content-Type right after Content-Length: consoles that read the length up to the next
    // "Content" header find it there.
    return "POST " + path +
           " HTTP/1.1\r\n"
           "Host: " +
           host +
           "\r\n"
           "User-Agent: DidUvoz-DeviceSim\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Content-Type: application/xml; charset=\"UTF-8\"\r\n"
           "Connection: keep-alive\r\n"
           "\r\n" +
           body;
}

std::string BuildSmartEventMessage(const SmartEventSpec& ev) {
    std::string message = BuildPushedPost("/SendSmartEvent", ev.host, BuildSmartEventBody(ev));
    if (message.size() >= ev.minMessageSize) return message;
    // Counts the 21 characters of the empty reserved element, so a gap larger than that is filled
    // exactly. From 20000 bytes toward 20481, the filler is 460 'x' and the message grows by 481.
    static const std::size_t kFillerTags = std::string("<reserved></reserved>").size();
    // When the gap is 21 bytes or less, one 'x' adds 22 bytes, which is already enough, so the
    // message overshoots slightly.
    std::size_t filler = ev.minMessageSize - message.size() > kFillerTags
                             ? ev.minMessageSize - message.size() - kFillerTags
                             : 1;
    // The Content-Length value may gain a digit; one more round settles it.
    for (;;) {
        message = BuildPushedPost("/SendSmartEvent", ev.host, BodyWithFiller(ev, filler));
        if (message.size() >= ev.minMessageSize) return message;
        // Each round adds the remaining shortfall to the filler. The message only grows with the
        // filler, so the loop ends.
        filler += ev.minMessageSize - message.size();
    }
}

std::string BuildAlarmMessage(int channel, const std::string& host) {
    // The channel number becomes the single item's id, always reported with status true.
    const std::string body = std::string(kXmlHead) + kConfigOpen +
                             "<alarmStatusInfo><motionAlarm type=\"list\" count=\"1\">"
                             "<item><id type=\"uint32\">" +
                             std::to_string(channel) +
                             "</id><status>true</status></item>"
                             "</motionAlarm></alarmStatusInfo></config>";
    return BuildPushedPost("/SendAlarmStatus", host, body);
}

}  // namespace devsim
