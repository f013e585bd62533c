// Any datagram into the device table: it is read or refused, and whatever it is, the table and
// every field it keeps stay inside their bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/DeviceTable.h"

// Each input is one datagram, taken as coming from a fixed sender address and interface name with
// the final flag false; the checks after it look at the outcome and the whole table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so devices pile up across inputs; the 64 given here is the same bound the device
    // count is held to below.
    static discovery::CDeviceTable table(64);
    static bool probed = false;
    // The probe is added only on the first input, because the table outlives each run.
    if (!probed) {
        table.AddProbe("urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
        probed = true;
    }
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const discovery::Accepted accepted = table.Take(datagram, {"192.0.2.1", "fuzz0", false});
    // An Unreadable outcome must carry an error whose message text is not empty.
    if (accepted.outcome == discovery::Outcome::Unreadable &&
        discovery::MessageErrorMessage(accepted.error).empty())
        std::abort();
    if (table.Devices().size() > 64) std::abort();
    // Every index reported as changed must point into the device list as it stands after this
    // datagram.
    for (std::size_t index : accepted.changed)
        if (index >= table.Devices().size()) std::abort();
    for (const discovery::Device& device : table.Devices()) {
        // Every kept address and list item must be non-empty and at most kMaxFieldBytes long, and
        // each list may hold at most kMaxListItems entries.
        if (device.address.empty() || device.address.size() > discovery::kMaxFieldBytes)
            std::abort();
        for (const auto* list : {&device.xaddrs, &device.types, &device.scopes}) {
            if (list->size() > discovery::kMaxListItems) std::abort();
            for (const auto& item : *list)
                if (item.empty() || item.size() > discovery::kMaxFieldBytes) std::abort();
        }
        // The name may be empty, but it may not pass the byte bound.
        if (device.facts.name.size() > discovery::kMaxFieldBytes) std::abort();
    }
    return 0;
}
