#pragma once
// Device bytes made safe for a terminal or a text pane, shared by the command line and discovery.
#include <cstddef>
#include <string>
#include <string_view>

// C0 control bytes, DEL and the C1 controls as UTF-8 encodes them (C2 80 to C2 9F) become
// "\x1b"-style escapes, so a device cannot send the terminal sequences (retitle it, move the
// cursor, set the clipboard). TAB, CR and LF stay unless lineBreaks is false (names, which must
// stay on their line). A backslash stays as it is.
inline std::string EscapeControls(std::string_view bytes, bool lineBreaks = true) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7f) {
            if (lineBreaks && (c == '\t' || c == '\n' || c == '\r'))
                out += char(c);
            else
                escape(c);
        } else if (c == 0xc2 && i + 1 < bytes.size() &&
                   (static_cast<unsigned char>(bytes[i + 1]) & 0xe0) == 0x80) {
            escape(c);
            escape(static_cast<unsigned char>(bytes[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}
