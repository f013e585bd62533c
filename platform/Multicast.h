#pragma once
// UDP datagrams for discovery: the interfaces that can multicast, sockets joined to a group per
// interface, sends out of a chosen interface, and the interface each datagram arrived on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One address of an interface that is up and can multicast.
struct NetInterface {
    std::string name;
    unsigned index = 0;
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first 4 bytes
    unsigned prefix = 0;
};

std::vector<NetInterface> MulticastInterfaces();

// Whether text is a numeric IPv6 address (true) or IPv4 (false); nothing when it is neither.
std::optional<bool> NumericAddressIsV6(const std::string& text);

// The largest datagram read whole; a longer one arrives cut, with truncated set.
inline constexpr std::size_t kMaxDatagram = 65536;

struct Datagram {
    std::string bytes;
    bool truncated = false;
    bool v6 = false;
    std::array<std::uint8_t, 16> from{};
    std::uint16_t fromPort = 0;
    std::string fromText;         // the sender's address as text (IPv6 without zone)
    unsigned interfaceIndex = 0;  // where it arrived; 0 when the system did not say
};

enum class UdpError { Open, Bind, Join, Address, Send, Receive };
struct UdpFailure {
    UdpError error = UdpError::Open;
    int systemError = 0;
    std::string detail;  // the address or group concerned
};
std::string UdpFailureMessage(const UdpFailure& failure);

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket();
    CUdpSocket(CUdpSocket&& other) noexcept;
    CUdpSocket& operator=(CUdpSocket&& other) noexcept;
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Bound to the wildcard address at port (0: any); the address may be shared with other
    // listeners on the same port, as every discovery listener on a host binds the same one.
    // Valid() is false after a failure, which failure() names.
    static CUdpSocket Open(bool v6, std::uint16_t port);

    // Each gives the failure, or nothing when it worked.
    std::optional<UdpFailure> Join(const std::string& group, const NetInterface& where);
    // interfaceIndex picks the interface a multicast leaves by; 0 leaves it to the routing table.
    std::optional<UdpFailure> SendTo(const std::string& bytes, const std::string& address,
                                     std::uint16_t port, unsigned interfaceIndex);
    // One datagram without waiting: a datagram, nothing when none is queued, or the failure.
    struct Received {
        std::optional<Datagram> datagram;
        std::optional<UdpFailure> failure;
    };
    Received Receive();

    bool Valid() const { return m_fd >= 0; }
    const std::optional<UdpFailure>& failure() const { return m_failure; }

    int Fd() const { return m_fd; }
    bool V6() const { return m_v6; }
    std::uint16_t LocalPort() const;

private:
    int m_fd = -1;
    bool m_v6 = false;
    std::optional<UdpFailure> m_failure;

    void Broken(UdpFailure failure);
};

}  // namespace platform
