#pragma once
// The devices found so far, merged by endpoint address, and the probes whose replies are ours.
// Not thread-safe: one prober thread owns it.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/Message.h"

namespace discovery {

// Devices held at most; endpoints beyond are counted, not kept.
inline constexpr std::size_t kMaxDevices = 4096;
// MessageIDs of our own probes remembered for RelatesTo (three sends per interface, per round).
inline constexpr std::size_t kMaxProbeIds = 256;

// Where a datagram came from, as the socket saw it.
struct Origin {
    std::string from;           // the sender's address, as text
    std::string interfaceName;  // the interface it arrived on
    bool otherSubnet = false;   // outside that interface's subnet (InSubnet)
};

struct Device {
    std::string address;  // EndpointReference Address
    std::vector<std::string> xaddrs;
    std::vector<std::string> types;
    std::vector<std::string> scopes;
    ScopeFacts facts;   // raw bytes: escape with EscapeControls before showing
    Origin origin;      // of the latest message about it
    bool gone = false;  // said Bye, and no Hello or ProbeMatch since
};

enum class Outcome {
    Added,        // at least one device new to the table
    Updated,      // only devices already known (or their Bye), at least one of them changed
    Unchanged,    // a repeat of what is known (an answer to a resent probe)
    NotOurProbe,  // ProbeMatches whose RelatesTo names no probe of ours
    UnknownBye,   // Bye from a device never seen
    Full,         // every new endpoint dropped: the table holds kMaxDevices
    Unreadable,   // see the MessageError
};

struct Accepted {
    Outcome outcome = Outcome::Unreadable;
    MessageError error = MessageError::Malformed;  // when Unreadable
    std::vector<std::size_t> changed;              // indexes into Devices(), new or changed
};

class CDeviceTable {
public:
    explicit CDeviceTable(std::size_t maxDevices = kMaxDevices);

    void AddProbe(std::string messageId);
    bool IsOurProbe(std::string_view messageId) const;

    Accepted Take(std::string_view datagram, const Origin& origin);
    Accepted Take(const Message& message, const Origin& origin);

    const std::vector<Device>& Devices() const { return m_devices; }
    // Endpoints dropped because the table was full.
    std::size_t Dropped() const { return m_dropped; }

private:
    std::size_t m_maxDevices;
    std::deque<std::string> m_probes;
    std::vector<Device> m_devices;
    std::unordered_map<std::string, std::size_t> m_index;
    std::size_t m_dropped = 0;
};

}  // namespace discovery
