#pragma once
// One round of discovery: probes out of every interface that can multicast (and to one address
// if asked), resent with the WS-Discovery UDP delays, while replies and announcements are read
// until the timeout. Each device is reported as soon as a message about it is taken.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/Result.h"
#include "discovery/DeviceTable.h"
#include "discovery/Probe.h"

namespace discovery {

struct ProbeOptions {
    int timeoutMs = 3000;
    std::string interfaceName;  // empty: every interface that is up and can multicast
    bool ipv4 = true;
    bool ipv6 = true;
    std::optional<std::string> unicast;  // a numeric address probed directly
    std::string types;
    std::uint16_t port = kPort;
    std::size_t maxDevices = kMaxDevices;
    // Called once the sockets are open, before the first probe leaves.
    std::function<void()> listening;
};

enum class ProbeError { NoInterface, NotAnAddress, Socket };
struct ProbeFailure {
    ProbeError error = ProbeError::NoInterface;
    std::string detail;  // the interface or address asked for, or the system's words
};
std::string ProbeFailureMessage(const ProbeFailure& failure);

struct ProbeSummary {
    std::size_t devices = 0;
    std::size_t sent = 0;        // datagrams sent, resends included
    std::size_t notOurs = 0;     // ProbeMatches to someone else's probe
    std::size_t unreadable = 0;  // refused by the reader (other probes included)
    std::size_t dropped = 0;     // new devices beyond the bound
    bool listening = false;      // the announcement port could be bound
};

using DeviceReport = std::function<void(const Device&)>;

// Blocks the calling thread for timeoutMs, or until stopFd (-1: none) turns readable.
Result<ProbeSummary, ProbeFailure> RunProbe(const ProbeOptions& options, const DeviceReport& report,
                                            int stopFd = -1);

}  // namespace discovery
