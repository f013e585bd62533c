#pragma once
// The TCP ports every option, field, settings file and devices file takes. A value outside the
// range is refused where it is read: a socket would only keep its low 16 bits and reach another
// port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace port_number {
inline constexpr long kMin = 1;
inline constexpr long kMax = 65535;

// Decimal digits only (leading zeros allowed), kMin to kMax; nothing otherwise.
inline std::optional<std::uint16_t> Parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > kMax) return std::nullopt;
    }
    if (value < kMin) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "a port number from 1 to 65535", for the sentences that refuse a value.
inline std::string RangeText() {
    return "a port number from " + std::to_string(kMin) + " to " + std::to_string(kMax);
}

// Why the field named `which` ("long", "short") cannot take text; nothing when it can.
inline std::optional<std::string> Refusal(const std::string& which, const std::string& text) {
    if (Parse(text)) return std::nullopt;
    return "The " + which + " port \"" + text + "\" is not " + RangeText() + ".";
}
}  // namespace port_number
