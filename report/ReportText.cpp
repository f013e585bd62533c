/*
 * Text conversions shared by every report: masking secrets, cutting a text to an excerpt on a
 * UTF-8 boundary, and escaping bytes a line-oriented or XML file cannot hold. Utf8Sequence is the
 * one decoder under Excerpt, SafeText and ValidUtf8, so all three agree on what counts as valid
 * UTF-8, and the two Append helpers write the escapes. ReportExcerpt masks before it cuts, and
 * XmlText entity-encodes what SafeText has already escaped.
 */
#include "report/ReportText.h"

#include <algorithm>
#include <cstdio>

namespace report {

namespace {

// The length of the valid UTF-8 sequence at text[at] and its code point, or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& codePoint) {
    // Bytes are read as unsigned so comparisons against 0x80 and the bit masks hold even where
    // char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    // The lead byte fixes the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // stray continuation byte or a lead of 0xF8 and above falls to the final else. least is the
    // smallest code point that needs this length, so C0 80 decodes to 0 with length 2 and is
    // rejected as overlong.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence the end of the text cuts short is invalid rather than read past the end.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // ED A0 80 decodes to 0xD800 and is rejected as a surrogate; F4 90 80 80 decodes to 0x110000
    // and is rejected as too large.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

void AppendByteEscape(std::string& out, unsigned char c) {
    char buffer[8];
    (void)std::snprintf(buffer, sizeof buffer, "\\x%02X", c);  // cannot be cut: 4 of 8 bytes
    out += buffer;
}

void AppendCodePointEscape(std::string& out, char32_t c) {
    char buffer[16];
    (void)std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(c));
    out += buffer;
}

}  // namespace

// Pointers avoid copying the secrets. Empty ones are skipped because find of an empty string
// matches at every position. With "abc" and "abcdef", "abcdef" is masked first; the other order
// would leave "def" showing.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<const std::string*> order;
    for (const std::string& secret : secrets)
        if (!secret.empty()) order.push_back(&secret);
    std::sort(order.begin(), order.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    std::string out(text);
    for (const std::string* secret : order) {
        std::size_t at = out.find(*secret);
        while (at != std::string::npos) {
            out.replace(at, secret->size(), kMask);
            // The search resumes after the inserted mask, so a secret that occurs inside the mask,
            // such as "**", is not matched again and again.
            at = out.find(*secret, at + std::char_traits<char>::length(kMask));
        }
    }
    return out;
}

std::string Excerpt(std::string_view text, std::size_t limit) {
    // A text within the limit comes back whole, with no suffix.
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back up over continuation bytes to the lead of the sequence the limit splits, unless that
    // sequence ends exactly at the limit.
    std::size_t lead = cut;
    // The backup covers at most three bytes, since a sequence has at most four. Example: bytes a b
    // c d C3 A9 x with limit 5: text[5] is A9, so lead stops at 4 (C3), the sequence there is 2
    // long and runs past 5, so cut becomes 4 and the result is "abcd… (3 more bytes)".
    while (lead > 0 && lead + 3 > cut && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
        --lead;
    char32_t ignored = 0;
    const std::size_t length = Utf8Sequence(text, lead, ignored);
    // When the byte at the limit is not a continuation, lead equals cut and the cut stays where it
    // is.
    if (lead < cut && length != 0 && lead + length > cut) cut = lead;
    std::string out(text.substr(0, cut));
    // The count is of bytes left out after the backup; the suffix comes on top, so the result can
    // be longer than limit.
    out += "… (" + std::to_string(text.size() - cut) + " more bytes)";
    return out;
}

// Each invalid byte is escaped on its own and the walk resumes at the next byte, so one bad byte
// never swallows the valid text after it.
std::string SafeText(std::string_view text, bool oneLine) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t length = Utf8Sequence(text, at, c);
        if (length == 0) {
            AppendByteEscape(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (oneLine)
                out += c == '\n' ? "\\n" : "\\r";
            else
                out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            if (c == '\t')
                out += '\t';
            else
                AppendByteEscape(out, static_cast<unsigned char>(c));
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) {
            AppendCodePointEscape(out, c);
        } else {
            // The original bytes are copied rather than re-encoded from c.
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string XmlText(std::string_view text, bool forAttribute) {
    const std::string safe = SafeText(text);
    std::string out;
    // One eighth of headroom for the entities; the string still grows when more is needed.
    out.reserve(safe.size() + safe.size() / 8);
    for (const char c : safe) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Literal line feeds and tabs in an attribute value are turned into spaces by an XML
        // reader, so references keep them.
        case '\n': out += forAttribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;  // a bare CR in text would be read as a line feed
        case '\t': out += forAttribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Unlike SafeText, control characters, line breaks and C1 code points pass through; only bytes
// that are not valid UTF-8 change.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t length = Utf8Sequence(text, at, c);
        if (length == 0) {
            AppendByteEscape(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string ReportExcerpt(std::string_view text, const std::vector<std::string>& secrets,
                          std::size_t limit) {
    // The limit applies to the masked text, so a three-byte secret takes the mask's eight bytes of
    // it.
    return Excerpt(MaskSecrets(text, secrets), limit);
}

std::string SecondsText(long long milliseconds) {
    // Negative input is clamped so the remainder can never print a minus sign: 1234 gives "1.234",
    // 5 gives "0.005", -7 gives "0.000".
    if (milliseconds < 0) milliseconds = 0;
    char buffer[32];
    (void)std::snprintf(buffer, sizeof buffer, "%lld.%03lld", milliseconds / 1000,
                        milliseconds % 1000);
    return buffer;
}

std::string ReportErrorMessage(const ReportError& error) {
    return "The report " + error.path + " could not be written: " + error.detail;
}

}  // namespace report
