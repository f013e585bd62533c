/*
 * POSIX UDP for multicast: listing multicast-capable interfaces with their addresses and prefix
 * lengths, classifying numeric addresses, and CUdpSocket, which owns one non-blocking datagram
 * socket of a single family. Open binds to the wildcard address on a port. Join adds group
 * memberships per interface, SendTo picks the outgoing interface per send, and Receive reads one
 * datagram with its sender and arrival interface from packet-info control data. Failures are
 * returned as UdpFailure values holding errno and a detail text. A socket whose bind failed is
 * closed and keeps its failure, so the caller checks it after Open.
 */
#include "platform/Multicast.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform {

namespace {

unsigned PrefixOf(const sockaddr* mask, bool v6) {
    if (mask == nullptr) return v6 ? 128 : 32;
    const auto* bytes = v6 ? reinterpret_cast<const unsigned char*>(
                                 &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr)
                           : reinterpret_cast<const unsigned char*>(
                                 &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    unsigned prefix = 0;
    for (unsigned i = 0; i < (v6 ? 16u : 4u); ++i)
        for (int bit = 7; bit >= 0; --bit)
            if ((bytes[i] >> bit) & 1) ++prefix;
    return prefix;
}

// Reads errno on the spot, so it must be called straight after the failing call. Address failures
// pass 0 instead.
UdpFailure Failed(UdpError error, std::string detail = {}) {
    return UdpFailure{error, errno, std::move(detail)};
}

}  // namespace

// One entry per address, so an interface with both IPv4 and IPv6 addresses appears more than once.
// Interfaces that are down, or that lack the multicast flag, are skipped. The index is 0 when
// if_nametoindex cannot find the name.
std::vector<NetInterface> MulticastInterfaces() {
    std::vector<NetInterface> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_MULTICAST)) continue;
        NetInterface item;
        item.name = a->ifa_name;
        item.index = ::if_nametoindex(a->ifa_name);
        item.v6 = family == AF_INET6;
        if (item.v6)
            std::memcpy(item.address.data(),
                        &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        else
            std::memcpy(item.address.data(),
                        &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
        item.prefix = PrefixOf(a->ifa_netmask, item.v6);
        found.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return found;
}

std::optional<bool> NumericAddressIsV6(const std::string& text) {
    in6_addr six{};
    if (::inet_pton(AF_INET6, text.c_str(), &six) == 1) return true;
    in_addr four{};
    if (::inet_pton(AF_INET, text.c_str(), &four) == 1) return false;
    return std::nullopt;
}

// Address messages carry no system error. The others add the errno text in parentheses when one
// was recorded.
std::string UdpFailureMessage(const UdpFailure& failure) {
    std::string text;
    switch (failure.error) {
    case UdpError::Open: text = "A UDP socket could not be opened"; break;
    case UdpError::Bind: text = "The UDP socket could not be bound"; break;
    case UdpError::Join:
        text = "The multicast group " + failure.detail + " could not be joined";
        break;
    case UdpError::Address: return "The address " + failure.detail + " is not a numeric address.";
    case UdpError::Send: text = "The datagram to " + failure.detail + " could not be sent"; break;
    case UdpError::Receive: text = "A datagram could not be received"; break;
    }
    if (failure.systemError != 0)
        if (failure.systemError != 0)
            text += " (" + std::error_code(failure.systemError, std::generic_category()).message() +
                    ")";
    return text + ".";
}

CUdpSocket::~CUdpSocket() {
    if (m_fd >= 0) (void)::close(m_fd);  // nothing to do about a failed close of a datagram socket
}

// A closed socket is marked by m_fd -1, and the reason is kept for the caller.
void CUdpSocket::Broken(UdpFailure failure) {
    if (m_fd >= 0) (void)::close(m_fd);  // as in the destructor
    m_fd = -1;
    m_failure = std::move(failure);
}

// The source is left with -1 so its destructor closes nothing.
CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_v6(other.m_v6),
      m_failure(std::move(other.m_failure)) {}

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) (void)::close(m_fd);  // as in the destructor
        m_fd = std::exchange(other.m_fd, -1);
        m_v6 = other.m_v6;
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

// Always returns a socket; on failure it holds m_failure instead of throwing. The receive buffer
// request lets a burst of answers queue up.
CUdpSocket CUdpSocket::Open(bool v6, std::uint16_t port) {
    CUdpSocket socket;
    socket.m_v6 = v6;
    socket.m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket.m_fd < 0) {
        socket.m_failure = Failed(UdpError::Open);
        return socket;
    }
    const int on = 1;
    // Best effort: without them the socket works, it only sees less.
    (void)::setsockopt(socket.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A rack of devices answers one probe at once: room for many answers before we read them
    // (the system caps it at its own maximum).
    const int receiveBytes = 1 << 20;
    (void)::setsockopt(socket.m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    // V6ONLY keeps this socket to IPv6 traffic. RECVPKTINFO, and IP_PKTINFO in the IPv4 branch,
    // make Receive's control data carry the arrival interface.
    if (v6) {
        (void)::setsockopt(socket.m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        (void)::setsockopt(socket.m_fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        // Port 0 lets the system pick one, which LocalPort reads back.
        if (::bind(socket.m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            socket.Broken(Failed(UdpError::Bind));
    } else {
        (void)::setsockopt(socket.m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(socket.m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            socket.Broken(Failed(UdpError::Bind));
    }
    return socket;
}

// Reports 0 when getsockname fails.
std::uint16_t CUdpSocket::LocalPort() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(m_v6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// EADDRINUSE means the group is already joined on that interface, so repeating a join is not a
// failure. A text that is not a numeric address of this socket's family gives an Address failure
// before any system call.
std::optional<UdpFailure> CUdpSocket::Join(const std::string& group, const NetInterface& where) {
    if (m_v6) {
        ipv6_mreq request{};
        if (::inet_pton(AF_INET6, group.c_str(), &request.ipv6mr_multiaddr) != 1)
            return UdpFailure{UdpError::Address, 0, group};
        request.ipv6mr_interface = where.index;
        if (::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0 &&
            errno != EADDRINUSE)
            return Failed(UdpError::Join, group + " on " + where.name);
    } else {
        ip_mreqn request{};
        if (::inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1)
            return UdpFailure{UdpError::Address, 0, group};
        request.imr_ifindex = static_cast<int>(where.index);
        if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0 &&
            errno != EADDRINUSE)
            return Failed(UdpError::Join, group + " on " + where.name);
    }
    return std::nullopt;
}

// A non-zero interfaceIndex sets the socket's outgoing multicast interface. That setting persists,
// so a later send with 0 still uses it. For IPv6 the index also becomes the destination's scope. A
// send that writes fewer bytes than given counts as a failure.
std::optional<UdpFailure> CUdpSocket::SendTo(const std::string& bytes, const std::string& address,
                                             std::uint16_t port, unsigned interfaceIndex) {
    sockaddr_storage to{};
    socklen_t length = 0;
    if (m_v6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&to);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) != 1)
            return UdpFailure{UdpError::Address, 0, address};
        // A link-local destination needs its interface as the zone.
        six->sin6_scope_id = interfaceIndex;
        length = sizeof *six;
        if (interfaceIndex != 0 && ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_IF,
                                                &interfaceIndex, sizeof interfaceIndex) != 0)
            return Failed(UdpError::Send, address);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&to);
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &four->sin_addr) != 1)
            return UdpFailure{UdpError::Address, 0, address};
        length = sizeof *four;
        if (interfaceIndex != 0) {
            ip_mreqn out{};
            out.imr_ifindex = static_cast<int>(interfaceIndex);
            if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0)
                return Failed(UdpError::Send, address);
        }
    }
    const ssize_t sent = ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr*>(&to), length);
    if (sent < 0 || static_cast<std::size_t>(sent) != bytes.size())
        return Failed(UdpError::Send, address);
    return std::nullopt;
}

// Never blocks. Nothing waiting, or an interruption, returns neither a datagram nor a failure. A
// datagram larger than kMaxDatagram arrives cut short, with truncated set.
CUdpSocket::Received CUdpSocket::Receive() {
    Datagram datagram;
    datagram.bytes.resize(kMaxDatagram);
    sockaddr_storage from{};
    alignas(cmsghdr) char control[256];
    iovec io{datagram.bytes.data(), datagram.bytes.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(m_fd, &header, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
        return {std::nullopt, Failed(UdpError::Receive)};
    }
    datagram.bytes.resize(static_cast<std::size_t>(got));
    datagram.truncated = (header.msg_flags & MSG_TRUNC) != 0;
    // A sender of another family leaves fromText empty and from and fromPort unset.
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&from);
        datagram.v6 = true;
        std::memcpy(datagram.from.data(), &six->sin6_addr, 16);
        datagram.fromPort = ntohs(six->sin6_port);
        (void)::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);  // fits: sized for it
    } else if (from.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&from);
        std::memcpy(datagram.from.data(), &four->sin_addr, 4);
        datagram.fromPort = ntohs(four->sin_port);
        (void)::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);  // as above
    }
    datagram.fromText = text;
    // Only the packet-info types enabled in Open are read. Without one, interfaceIndex keeps its
    // default.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            datagram.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            datagram.interfaceIndex = info.ipi6_ifindex;
        }
    }
    return {std::move(datagram), std::nullopt};
}

}  // namespace platform
