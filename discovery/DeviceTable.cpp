/*
 * Keeps discovered devices in a vector, indexed by endpoint address, plus a bounded list of the
 * MessageIDs of probes sent. AddProbe must list an ID before replies to it arrive, because Take
 * refuses any ProbeMatches whose RelatesTo is not listed. Take merges each endpoint into its
 * device and returns the indexes that are new or differ, with one outcome for the whole message.
 * The code here never erases a device, so an index stays valid.
 */
#include "discovery/DeviceTable.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace discovery {

// Every stored field except facts is compared; Take sets facts only together with scopes, so equal
// scopes mean equal facts.
bool SameDevice(const Device& a, const Device& b) {
    return a.address == b.address && a.xaddrs == b.xaddrs && a.types == b.types &&
           a.scopes == b.scopes && a.gone == b.gone && a.origin.from == b.origin.from &&
           a.origin.interfaceName == b.origin.interfaceName &&
           a.origin.otherSubnet == b.origin.otherSubnet;
}

CDeviceTable::CDeviceTable(std::size_t maxDevices) : m_maxDevices(maxDevices) {}

void CDeviceTable::AddProbe(std::string messageId) {
    // A FIFO of kMaxProbeIds entries: the 257th ID pushes out the oldest, and replies to that
    // probe then count as NotOurProbe.
    if (m_probes.size() >= kMaxProbeIds) m_probes.pop_front();
    m_probes.push_back(std::move(messageId));
}

bool CDeviceTable::IsOurProbe(std::string_view messageId) const {
    // An empty RelatesTo never matches, even if an empty ID was added.
    return !messageId.empty() &&
           std::find(m_probes.begin(), m_probes.end(), messageId) != m_probes.end();
}

Accepted CDeviceTable::Take(std::string_view datagram, const Origin& origin) {
    auto message = ParseMessage(datagram);
    if (!message) {
        Accepted refused;
        // The outcome keeps its default, Unreadable; only error is set.
        refused.error = message.error();
        return refused;
    }
    return Take(message.value(), origin);
}

Accepted CDeviceTable::Take(const Message& message, const Origin& origin) {
    Accepted result;
    // Only ProbeMatches must answer one of our probes; a Hello or Bye is taken from anyone.
    if (message.kind == MessageKind::ProbeMatches && !IsOurProbe(message.relatesTo)) {
        result.outcome = Outcome::NotOurProbe;
        return result;
    }
    bool added = false;
    bool full = false;
    bool known = false;
    for (const Endpoint& endpoint : message.endpoints) {
        auto found = m_index.find(endpoint.address);
        if (found != m_index.end()) known = true;
        // Resent probes bring the same answer up to three times; only news is reported.
        std::optional<Device> before;
        // A copy, so the merged device can be compared with the state it started from.
        if (found != m_index.end()) before = m_devices[found->second];
        if (message.kind == MessageKind::Bye) {
            // A Bye for an unknown address adds nothing and changes no counter.
            if (found == m_index.end()) continue;
            Device& device = m_devices[found->second];
            device.gone = true;
            device.origin = origin;
            if (!SameDevice(device, *before)) result.changed.push_back(found->second);
            continue;
        }
        std::size_t at = 0;
        if (found == m_index.end()) {
            // A maxDevices of 0 drops every new endpoint.
            if (m_devices.size() >= m_maxDevices) {
                ++m_dropped;
                full = true;
                continue;
            }
            at = m_devices.size();
            m_devices.push_back(Device{});
            m_devices.back().address = endpoint.address;
            m_index.emplace(endpoint.address, at);
            added = true;
        } else {
            at = found->second;
        }
        Device& device = m_devices[at];
        // A Hello may omit what a ProbeMatch gave; keep the richer facts.
        if (!endpoint.xaddrs.empty()) device.xaddrs = endpoint.xaddrs;
        if (!endpoint.types.empty()) device.types = endpoint.types;
        if (!endpoint.scopes.empty()) {
            device.scopes = endpoint.scopes;
            device.facts = ReadScopes(endpoint.scopes);
        }
        device.origin = origin;
        device.gone = false;
        // An address listed twice in one message can appear twice in changed.
        if (!before || !SameDevice(device, *before)) result.changed.push_back(at);
    }
    // Priority runs from the top: one new device plus one repeat gives Added; Full needs no known
    // device, and a Bye naming only unknown addresses gives UnknownBye.
    if (added)
        result.outcome = Outcome::Added;
    else if (!result.changed.empty())
        result.outcome = Outcome::Updated;
    else if (known)
        result.outcome = Outcome::Unchanged;
    else if (full)
        result.outcome = Outcome::Full;
    else
        result.outcome = Outcome::UnknownBye;
    return result;
}

}  // namespace discovery
