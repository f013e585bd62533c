#pragma once
// How a device address typed by the user is read: an IPv4 address, an IPv6 literal (bare or in
// brackets) or a host name.
#include <algorithm>
#include <array>
#include <string>

#include "platform/Socket.h"

namespace host_address {

// The address without the brackets of "[v6]".
inline std::string Unbracketed(const std::string& address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        return address.substr(1, address.size() - 2);
    return address;
}

// An IPv6 literal without brackets; a zone ("%eth0") allowed.
inline bool IsBareIpv6(const std::string& address) {
    if (address.find(':') == std::string::npos) return false;
    const std::string plain = address.substr(0, address.find('%'));
    std::array<unsigned char, 16> a{};
    return platform::ParseIpv6(plain, a);
}

// The address as it stands before ":port" in a URL or a Host field: an IPv6 literal in
// brackets (a zone written "%25"), anything else as typed.
inline std::string UrlHostOf(const std::string& address) {
    if (!IsBareIpv6(address)) return address;
    const std::size_t zone = address.find('%');
    if (zone == std::string::npos) return "[" + address + "]";
    return "[" + address.substr(0, zone) + "%25" + address.substr(zone + 1) + "]";
}

// The unspecified address of either family ("0.0.0.0", "::", "[::]", "0:0::0"): it names no
// device.
inline bool IsUnspecified(const std::string& address) {
    const std::string text = Unbracketed(address);
    if (text == "0.0.0.0") return true;
    std::array<unsigned char, 16> a{};
    if (!platform::ParseIpv6(text, a)) return false;
    return std::all_of(a.begin(), a.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace host_address
