/*
 * Encodes bytes as Base64, turning each three input bytes into four characters and padding a final
 * one or two bytes with '='. Output can be broken into lines with CR LF.
 */
#include "Base64.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string CBase64::Encode(const void* data, std::size_t length) const {
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    long long column = 0;
    auto put = [&](char c) {
        // The break is written before the next character, so the output never ends in CR LF. With
        // nLineLength 4, eight characters give "ABCD\r\nEFGH".
        if (nLineLength > 0 && column == nLineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", so "M" becomes "TQ==". Two leftover bytes
    // give three characters and one '='.
    if (length - i == 1) {
        unsigned v = in[i] << 16;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (length - i == 2) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    return out;
}

std::string EncodeBase64Text(const CBase64& encoder, const std::string& text) {
    return encoder.Encode(text.data(), text.size());
}
