/*
 * Runs one blocking discovery round. It picks interfaces by name and family, then opens, for each
 * family used, an ephemeral probe socket and a listener on the discovery port joined to the
 * multicast group. It then schedules three sends per probe that share one MessageID. A single loop
 * sends whatever is due and waits on a poller for readiness, the stop descriptor or the next send
 * time. It feeds each datagram to a CDeviceTable and reports changed devices at once.
 */
#include "discovery/Prober.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "discovery/Subnet.h"
#include "platform/Multicast.h"
#include "platform/Poller.h"

namespace discovery {

// An empty detail means no interface was named, so the message speaks of all interfaces.
std::string ProbeFailureMessage(const ProbeFailure& failure) {
    switch (failure.error) {
    case ProbeError::NoInterface:
        return failure.detail.empty()
                   ? "No network interface is up and able to multicast; give an address to "
                     "probe directly."
                   : "The interface " + failure.detail +
                         " is not up, cannot multicast or has no address of that family.";
    case ProbeError::NotAnAddress:
        return "The address " + failure.detail +
               " to probe is not a numeric IPv4 or IPv6 address; nothing was sent.";
    case ProbeError::Socket: return "Discovery could not open its sockets: " + failure.detail;
    }
    return "Discovery failed.";
}

namespace {

using Clock = std::chrono::steady_clock;

struct Send {
    Clock::time_point at;
    bool v6 = false;
    unsigned interfaceIndex = 0;
    std::string address;
    std::string message;
};

// True only when the arrival interface is listed with the datagram's family and none of its
// addresses has the sender in its subnet; an unlisted interface gives false.
bool OtherSubnet(const platform::Datagram& datagram,
                 const std::vector<platform::NetInterface>& interfaces) {
    bool known = false;
    IpAddress from;
    from.v6 = datagram.v6;
    from.bytes = datagram.from;
    for (const platform::NetInterface& i : interfaces) {
        if (i.index != datagram.interfaceIndex || i.v6 != datagram.v6) continue;
        known = true;
        IpAddress own;
        own.v6 = i.v6;
        own.bytes = i.address;
        if (InSubnet(from, own, i.prefix)) return false;
    }
    return known;
}

// Empty for an index not in the list.
std::string NameOf(unsigned index, const std::vector<platform::NetInterface>& interfaces) {
    for (const platform::NetInterface& i : interfaces)
        if (i.index == index) return i.name;
    return {};
}

}  // namespace

Result<ProbeSummary, ProbeFailure> RunProbe(const ProbeOptions& options, const DeviceReport& report,
                                            int stopFd) {
    std::vector<platform::NetInterface> interfaces;
    // An empty interfaceName keeps every interface; ipv4 and ipv6 then filter by family.
    for (platform::NetInterface& i : platform::MulticastInterfaces()) {
        if (!options.interfaceName.empty() && i.name != options.interfaceName) continue;
        if ((i.v6 && !options.ipv6) || (!i.v6 && !options.ipv4)) continue;
        interfaces.push_back(std::move(i));
    }
    // With a unicast address the round goes on even with no interface.
    if (interfaces.empty() && !options.unicast)
        return Fail(ProbeFailure{ProbeError::NoInterface, options.interfaceName});

    CDeviceTable table(options.maxDevices);
    ProbeSummary summary;
    std::vector<platform::CUdpSocket> sockets;  // [probe v4, probe v6, listen v4, listen v6]
    // Returns the failure text, or nothing once the socket has been appended to sockets.
    auto open = [&](bool v6, std::uint16_t port) -> std::optional<std::string> {
        platform::CUdpSocket socket = platform::CUdpSocket::Open(v6, port);
        if (!socket.Valid()) return platform::UdpFailureMessage(*socket.failure());
        sockets.push_back(std::move(socket));
        return std::nullopt;
    };
    std::optional<bool> unicastFamily;
    if (options.unicast) {
        unicastFamily = platform::NumericAddressIsV6(*options.unicast);
        if (!unicastFamily) return Fail(ProbeFailure{ProbeError::NotAnAddress, *options.unicast});
    }
    const bool unicastV6 = unicastFamily.value_or(false);
    // A family gets sockets when some chosen interface has it, or when the unicast address belongs
    // to it.
    const bool useV4 =
        std::any_of(interfaces.begin(), interfaces.end(), [](const auto& i) { return !i.v6; }) ||
        (options.unicast && !unicastV6);
    const bool useV6 =
        std::any_of(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.v6; }) ||
        (options.unicast && unicastV6);
    for (bool v6 : {false, true}) {
        if (!(v6 ? useV6 : useV4)) continue;
        // Port 0 lets the system pick the port; without a probe socket the family cannot send, so
        // this failure ends the round.
        if (auto failed = open(v6, 0)) return Fail(ProbeFailure{ProbeError::Socket, *failed});
        // Announcements: missing them is a loss, not a failure of the probe.
        if (!open(v6, options.port)) {
            platform::CUdpSocket& listener = sockets.back();
            bool joined = false;
            for (const platform::NetInterface& i : interfaces)
                if (i.v6 == v6 && !listener.Join(v6 ? kIPv6Group : kIPv4Group, i)) joined = true;
            summary.listening = summary.listening || joined;
        }
    }

    if (options.listening) options.listening();

    // One MessageID per probe; its resends carry the same one, as the UDP rules ask.
    std::mt19937 random(std::random_device{}());
    // The first resend delay is drawn once per probe; later delays double from it.
    std::uniform_int_distribution<int> firstDelay(kUdpMinDelayMs, kUdpMaxDelayMs);
    std::vector<Send> sends;
    const Clock::time_point start = Clock::now();
    auto schedule = [&](bool v6, unsigned index, const std::string& address) {
        const std::string id = NewMessageId();
        table.AddProbe(id);
        const std::string message = ProbeMessage(id, options.types);
        int delay = firstDelay(random);
        Clock::time_point at = start;
        // With a draw of 120, the sends go at start, start+120 and start+360; with 250, the last
        // goes at start+750, because the doubled 500 is capped at kUdpUpperDelayMs.
        for (int n = 0; n < kUdpRepeat; ++n) {
            sends.push_back({at, v6, index, address, message});
            at += std::chrono::milliseconds(delay);
            delay = std::min(delay * 2, kUdpUpperDelayMs);
        }
    };
    std::vector<std::pair<bool, unsigned>> probed;
    for (const platform::NetInterface& i : interfaces) {
        // Several entries may share a family and an index; each such pair is probed only once.
        if (std::find(probed.begin(), probed.end(), std::pair{i.v6, i.index}) != probed.end())
            continue;
        probed.emplace_back(i.v6, i.index);
        schedule(i.v6, i.index, i.v6 ? kIPv6Group : kIPv4Group);
    }
    if (options.unicast) schedule(unicastV6, 0, *options.unicast);
    // stable_sort keeps schedule order among sends due at the same time, such as every first send
    // at start.
    std::stable_sort(sends.begin(), sends.end(),
                     [](const Send& a, const Send& b) { return a.at < b.at; });

    platform::CPoller poller;
    if (!poller.Valid()) return Fail(ProbeFailure{ProbeError::Socket, "no readiness wait"});
    for (std::size_t k = 0; k < sockets.size(); ++k)
        poller.Add(sockets[k].Fd(), platform::CPoller::kReadable, k);
    // The all-ones key cannot collide with a socket index.
    constexpr std::uint64_t kStopKey = ~std::uint64_t{0};
    if (stopFd >= 0) poller.Add(stopFd, platform::CPoller::kReadable, kStopKey);

    // Returns null when no socket of that family was opened.
    auto socketFor = [&](bool v6) -> platform::CUdpSocket* {
        for (platform::CUdpSocket& s : sockets)
            if (s.V6() == v6) return &s;  // the first of a family is its probe socket
        return nullptr;
    };
    const Clock::time_point deadline = start + std::chrono::milliseconds(options.timeoutMs);
    std::size_t next = 0;
    std::vector<platform::CPoller::Event> events(8);
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Due sends leave before the deadline check, so a send due exactly at the deadline still
        // goes out; a send is counted only when the result of SendTo tests false.
        while (next < sends.size() && sends[next].at <= now) {
            const Send& send = sends[next++];
            if (platform::CUdpSocket* socket = socketFor(send.v6))
                if (!socket->SendTo(send.message, send.address, options.port, send.interfaceIndex))
                    ++summary.sent;
        }
        if (now >= deadline) break;
        Clock::time_point wake = deadline;
        if (next < sends.size()) wake = std::min(wake, sends[next].at);
        // Rounding up keeps the wait from ending just short of the due time and looping without
        // sleeping: 2.3 ms left waits 3 ms.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int ready = poller.Wait(events, static_cast<int>(std::max<long long>(waitMs, 0)));
        for (int e = 0; e < ready; ++e) {
            // A stop returns at once and skips any other events in this batch.
            if (events[e].key == kStopKey) {
                summary.devices = table.Devices().size();
                summary.dropped = table.Dropped();
                return summary;
            }
            platform::CUdpSocket& socket = sockets[events[e].key];
            // Drains the socket until Receive yields no datagram, since one readiness event can
            // cover many datagrams.
            for (;;) {
                platform::CUdpSocket::Received got = socket.Receive();
                if (!got.datagram) break;
                const platform::Datagram& datagram = *got.datagram;
                // A datagram cut short by the buffer is never parsed.
                if (datagram.truncated) {
                    ++summary.unreadable;
                    continue;
                }
                const Origin origin{datagram.fromText, NameOf(datagram.interfaceIndex, interfaces),
                                    OtherSubnet(datagram, interfaces)};
                const Accepted accepted = table.Take(datagram.bytes, origin);
                if (accepted.outcome == Outcome::NotOurProbe) ++summary.notOurs;
                if (accepted.outcome == Outcome::Unreadable) ++summary.unreadable;
                // Sorted and deduplicated, so a device listed twice in one message is reported
                // once.
                std::vector<std::size_t> changed = accepted.changed;
                std::sort(changed.begin(), changed.end());
                changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
                if (report)
                    for (std::size_t index : changed) report(table.Devices()[index]);
            }
        }
    }
    // Reached at the deadline; the stop path above fills the same two counts.
    summary.devices = table.Devices().size();
    summary.dropped = table.Dropped();
    return summary;
}

}  // namespace discovery
