#pragma once
// Whether a reply came from inside the subnet of the interface it arrived on. Addresses are raw
// network-order bytes, so no operating-system header is needed here; platform/ fills them.
#include <array>
#include <cstdint>

namespace discovery {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4
};

IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// prefix is the interface's prefix length (24 for 255.255.255.0). Different families are never
// in the same subnet; a prefix beyond the family's width is read as the whole address.
bool InSubnet(const IpAddress& reply, const IpAddress& interfaceAddress, unsigned prefix);

}  // namespace discovery
