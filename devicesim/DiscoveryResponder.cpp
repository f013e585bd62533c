/*
 * Makes the simulator discoverable over WS-Discovery on UDP port 3702. Start collects the
 * multicast-capable interfaces, opens one IPv4 and one IPv6 socket joined to the discovery groups
 * on them, multicasts Hello for every device and runs Serve on its own thread. Serve answers each
 * probe with one ProbeMatches per device, each delayed by a random part of replySpreadMs and sent
 * back to the prober through the socket the probe came in on. Stop wakes Serve through a pipe,
 * joins it, multicasts Bye and closes every descriptor; the destructor calls Stop.
 */
#include "DiscoveryResponder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>

namespace devsim {

namespace {

constexpr int kPort = 3702;
const char* const kGroup4 = "239.255.255.250";
const char* const kGroup6 = "ff02::c";
const char* const kNs =
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"";

// Zero-padded to twelve decimal digits, so n = 1 ends in 000000000001. An unsigned has at most ten
// digits, so the text always has the same length. Endpoint addresses use device + 1, Hello and Bye
// MessageIDs use 900000000 + device, and ProbeMatches MessageIDs use 800000000 + device.
std::string Uuid(unsigned n) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "urn:uuid:d1d0a0a0-0000-4000-8000-%012u", n);
    return text;  // fits: fixed width
}

// Returns a socket bound to the wildcard address on port 3702 and joined to the group on each
// listed interface, or -1 when the socket or the bind fails. A failed join is ignored, leaving
// that interface unheard.
int OpenJoined(bool v6, const std::vector<unsigned>& interfaces) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // shared with listeners
    int bound = -1;
    if (v6) {
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(kPort);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        for (unsigned index : interfaces) {
            ipv6_mreq join{};
            (void)::inet_pton(AF_INET6, kGroup6, &join.ipv6mr_multiaddr);
            join.ipv6mr_interface = index;
            (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join);
        }
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kPort);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        for (unsigned index : interfaces) {
            ip_mreqn join{};
            (void)::inet_pton(AF_INET, kGroup4, &join.imr_multiaddr);
            join.imr_ifindex = static_cast<int>(index);
            (void)::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
        }
    }
    if (bound != 0) {
        (void)::close(fd);  // never used
        return -1;
    }
    return fd;
}

// Returns the text between the first open and the next close after it, or empty when either is
// missing. With open "MessageID>" and close "</", a namespace prefix on the element does not
// matter.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

}  // namespace

CDiscoveryResponder::~CDiscoveryResponder() { Stop(); }

// Device d is numbered d + 1 in its address and scope name. xaddrs[d] must exist, which every
// caller keeps by looping over xaddrs.
std::string CDiscoveryResponder::Endpoint(std::size_t device) const {
    return "<d:EndpointReference><a:Address>" + Uuid(unsigned(device + 1)) +
           "</a:Address></d:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
           "<d:Scopes>onvif://www.onvif.org/name/devicesim-" +
           std::to_string(device + 1) +
           " onvif://www.onvif.org/hardware/DidUvozSim</d:Scopes><d:XAddrs>" +
           m_settings.xaddrs[device] + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>";
}

bool CDiscoveryResponder::Start(const DiscoverySettings& settings, std::string& error) {
    m_settings = settings;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || !(a->ifa_flags & IFF_UP) ||
                !(a->ifa_flags & IFF_MULTICAST))
                continue;
            const unsigned index = ::if_nametoindex(a->ifa_name);
            // An interface with several addresses of one family is listed once for that family.
            auto& into = a->ifa_addr->sa_family == AF_INET6 ? m_interfaces6 : m_interfaces4;
            if ((a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) &&
                std::find(into.begin(), into.end(), index) == into.end())
                into.push_back(index);
        }
        ::freeifaddrs(list);
    }
    // If getifaddrs failed, both lists are empty. The sockets are still bound but join no group,
    // and Announce sends nothing.
    m_fd4 = OpenJoined(false, m_interfaces4);
    m_fd6 = OpenJoined(true, m_interfaces6);
    // Start succeeds with one family alone. A socket that did open stays in its member until Stop
    // closes it.
    if ((m_fd4 < 0 && m_fd6 < 0) || ::pipe(m_stop) != 0) {
        error = "cannot listen on the discovery port 3702";
        return false;
    }
    // Hello goes out on the calling thread, before Serve starts.
    Announce("Hello");
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CDiscoveryResponder::Announce(const char* action) {
    for (std::size_t device = 0; device < m_settings.xaddrs.size(); ++device) {
        // Bye carries only the address; Hello carries the full endpoint with types, scopes and
        // XAddrs.
        const std::string body = std::string(action) == "Bye"
                                     ? "<d:Bye><d:EndpointReference><a:Address>" +
                                           Uuid(unsigned(device + 1)) +
                                           "</a:Address></d:EndpointReference></d:Bye>"
                                     : "<d:Hello>" + Endpoint(device) + "</d:Hello>";
        const std::string message =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope ") + kNs +
            "><s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" + action +
            "</a:Action><a:MessageID>" + Uuid(900000000u + unsigned(device)) +
            "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>"
            "<s:Body>" +
            body + "</s:Body></s:Envelope>";
        // One copy goes out per interface, with the outgoing interface set before each send;
        // otherwise the system would use only its default multicast interface.
        for (unsigned index : m_interfaces4) {
            if (m_fd4 < 0) break;
            ip_mreqn out{};
            out.imr_ifindex = static_cast<int>(index);
            (void)::setsockopt(m_fd4, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            (void)::inet_pton(AF_INET, kGroup4, &to.sin_addr);
            // An announcement is best effort by nature.
            (void)::sendto(m_fd4, message.data(), message.size(), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        for (unsigned index : m_interfaces6) {
            if (m_fd6 < 0) break;
            (void)::setsockopt(m_fd6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(kPort);
            // The scope id names the link for the link-local group.
            to.sin6_scope_id = index;
            (void)::inet_pton(AF_INET6, kGroup6, &to.sin6_addr);
            (void)::sendto(m_fd6, message.data(), message.size(), 0,  // as above
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

void CDiscoveryResponder::Serve() {
    using Clock = std::chrono::steady_clock;
    // As devices do, each answer waits a random part of the spread, so a rack's thousand answers
    // do not reach the console in one burst its socket could not hold.
    struct Pending {
        Clock::time_point at;
        int fd = -1;
        sockaddr_storage to{};
        socklen_t toLength = 0;
        std::size_t device = 0;
        std::string relates;
    };
    // The std heap functions keep the largest element first, so comparing with > puts the earliest
    // due time at the front.
    auto later = [](const Pending& a, const Pending& b) { return a.at > b.at; };
    std::vector<Pending> pending;                  // a heap, earliest first
    constexpr std::size_t kMaxPending = 1u << 16;  // a probe flood is answered in part
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> spread(0, std::max(m_settings.replySpreadMs, 0));
    std::vector<char> buffer(65536);
    for (;;) {
        int waitMs = -1;
        if (!pending.empty()) {
            // Rounded up, so poll never wakes just before an answer is due. An overdue answer
            // gives 0, and with nothing queued, -1 waits for input alone.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pending.front().at - Clock::now());
            waitMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        // A family that failed to open has -1 here, which poll skips.
        pollfd fds[3] = {{m_stop[0], POLLIN, 0}, {m_fd4, POLLIN, 0}, {m_fd6, POLLIN, 0}};
        // A poll error or any byte on the stop pipe ends the thread, and queued answers are
        // dropped.
        if (::poll(fds, 3, waitMs) < 0 || (fds[0].revents & POLLIN)) return;
        for (int k = 1; k < 3; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(fds[k].fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) continue;
            const std::string text(buffer.data(), std::size_t(got));
            // The action must end in Probe followed by the closing tag, so a ProbeMatches from
            // another responder is not taken as a probe.
            if (text.find("discovery/Probe<") == std::string::npos) continue;
            const std::string id = Between(text, "MessageID>", "</");
            // Every probe with a MessageID is counted, answered or not. With ignoreProbes 2,
            // counts 0 and 1 are skipped and the third probe is the first one answered.
            if (id.empty() || m_probes.fetch_add(1) < m_settings.ignoreProbes) continue;
            // wrongRelatesTo replaces the probe's MessageID with a fixed one.
            const std::string relates =
                m_settings.wrongRelatesTo ? "urn:uuid:00000000-0000-4000-8000-000000000000" : id;
            const Clock::time_point now = Clock::now();
            for (std::size_t device = 0; device < m_settings.xaddrs.size(); ++device) {
                // Once kMaxPending answers are queued, this probe's remaining devices go
                // unanswered.
                if (pending.size() >= kMaxPending) break;
                // Each device draws its own delay in 0..replySpreadMs. A negative setting gives 0,
                // so every device answers at once.
                pending.push_back({now + std::chrono::milliseconds(spread(random)), fds[k].fd, from,
                                   fromLength, device, relates});
                std::push_heap(pending.begin(), pending.end(), later);
            }
        }
        const Clock::time_point now = Clock::now();
        // Only answers already due are sent; the rest wait for the next poll timeout.
        while (!pending.empty() && pending.front().at <= now) {
            std::pop_heap(pending.begin(), pending.end(), later);
            const Pending p = std::move(pending.back());
            pending.pop_back();
            const std::string reply =
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope ") + kNs +
                "><s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
                "ProbeMatches</a:Action><a:MessageID>" +
                Uuid(800000000u + unsigned(p.device)) + "</a:MessageID><a:RelatesTo>" + p.relates +
                "</a:RelatesTo><a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/"
                "anonymous</a:To></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>" +
                Endpoint(p.device) + "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
            (void)::sendto(p.fd, reply.data(), reply.size(), 0,  // a lost answer is UDP's
                           reinterpret_cast<const sockaddr*>(&p.to), p.toLength);
        }
    }
}

void CDiscoveryResponder::Stop() {
    if (m_thread.joinable()) {
        (void)::write(m_stop[1], "x", 1);  // any byte ends the loop
        m_thread.join();
        // Bye is sent after Serve is joined and before the sockets close. If Start failed, no
        // thread runs and no Bye goes out, but the loop below still closes whatever was opened. A
        // second Stop finds every descriptor at -1 and does nothing.
        Announce("Bye");
    }
    for (int* fd : {&m_fd4, &m_fd6, &m_stop[0], &m_stop[1]})
        if (*fd >= 0) {
            (void)::close(*fd);  // nothing to do about a failed close
            *fd = -1;
        }
}

}  // namespace devsim
