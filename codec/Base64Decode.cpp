#include "Base64Decode.h"

#include <array>
#include <cstdint>

namespace {

// One table per place in a group, each value already shifted into place, so a plain group is
// four loads and three ORs. Characters outside the alphabet are 0 in every table.
struct DecodeTables {
    std::array<std::uint32_t, 256> place[4]{};
};

constexpr DecodeTables MakeTables() {
    DecodeTables t;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint32_t v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(alphabet[v]);
        t.place[0][c] = v << 18;
        t.place[1][c] = v << 12;
        t.place[2][c] = v << 6;
        t.place[3][c] = v;
    }
    return t;
}

constexpr DecodeTables kTables = MakeTables();

}  // namespace

std::size_t Base64Decode(const char* text, std::size_t length, unsigned char* out) {
    if (text == nullptr || out == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    const auto& t0 = kTables.place[0];
    const auto& t1 = kTables.place[1];
    const auto& t2 = kTables.place[2];
    const auto& t3 = kTables.place[3];
    unsigned char* o = out;

    while (p != end) {
        if (*p == '\r' || *p == '\n') {
            ++p;
            continue;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (left >= 4 && p[2] != '=' && p[3] != '=') {
            const std::uint32_t v = t0[p[0]] | t1[p[1]] | t2[p[2]] | t3[p[3]];
            o[0] = static_cast<unsigned char>(v >> 16);
            o[1] = static_cast<unsigned char>(v >> 8);
            o[2] = static_cast<unsigned char>(v);
            o += 3;
            p += 4;
            continue;
        }
        // A padded group or one cut short by the end of the text: the last group decoded.
        if (left < 2) break;
        std::uint32_t v = t0[p[0]] | t1[p[1]];
        *o++ = static_cast<unsigned char>(v >> 16);
        if (left == 2 || p[2] == '=') break;
        v |= t2[p[2]];
        *o++ = static_cast<unsigned char>(v >> 8);
        break;  // three characters left, or the fourth is '='
    }
    return static_cast<std::size_t>(o - out);
}
