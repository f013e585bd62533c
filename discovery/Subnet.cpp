/*
 * Builds IPv4 addresses as raw bytes and tests whether a reply address shares the interface
 * address's leading prefix bits, comparing whole bytes first and then the high bits of one partial
 * byte.
 */
#include "discovery/Subnet.h"

namespace discovery {

IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

bool InSubnet(const IpAddress& reply, const IpAddress& interfaceAddress, unsigned prefix) {
    if (reply.v6 != interfaceAddress.v6) return false;
    const unsigned width = reply.v6 ? 128 : 32;
    if (prefix > width) prefix = width;
    const unsigned whole = prefix / 8;
    for (unsigned i = 0; i < whole; ++i)
        if (reply.bytes[i] != interfaceAddress.bytes[i]) return false;
    const unsigned rest = prefix % 8;
    if (rest == 0) return true;
    // For prefix 20, whole is 2 and rest is 4, so the mask is 0xF0 and only the top four bits of
    // the third byte are compared.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (reply.bytes[whole] & mask) == (interfaceAddress.bytes[whole] & mask);
}

}  // namespace discovery
