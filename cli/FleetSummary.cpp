/*
 * Turns the per-device summaries of a fleet run into output and an exit status. PrintFleetSummary
 * walks the devices in list order, printing one text line or JSON object for each while adding its
 * counts into a running total. It then prints one end record with those totals, the connected
 * count and the status that FleetExit picks. Text and JSON carry the same counts, and the not-kept
 * part appears in text only when something was lost.
 */
#include <chrono>

#include "FleetCommand.h"

namespace {

// Returns an empty string when nothing was lost, so the line is unchanged; 2 pictures and 0 bytes
// give ", not kept: 2 pictures, 0 received bytes".
std::string NotKeptText(const FleetDeviceSummary& d) {
    if (d.picturesNotKept == 0 && d.bytesNotKept == 0) return {};
    return ", not kept: " + std::to_string(d.picturesNotKept) + " pictures, " +
           std::to_string(d.bytesNotKept) + " received bytes";
}

}  // namespace

// The first device in list order whose exit is not kExitOk decides the fleet's status: exits 0, 3,
// 5 give 3, while an empty or all-ok list gives kExitOk.
int FleetExit(const std::vector<FleetDeviceSummary>& devices) {
    for (const FleetDeviceSummary& d : devices)
        if (d.exit != kExitOk) return d.exit;
    return kExitOk;
}

void PrintFleetSummary(const std::vector<FleetDeviceSummary>& devices, CPrinter& printer) {
    FleetDeviceSummary total;
    long connected = 0;
    for (const FleetDeviceSummary& d : devices) {
        // Counts the devices whose connected flag is set; the total's own connected flag is never
        // used.
        connected += d.connected ? 1 : 0;
        total.replies += d.replies;
        total.pushed += d.pushed;
        total.pictures += d.pictures;
        total.bytes += d.bytes;
        total.errors += d.errors;
        total.picturesNotKept += d.picturesNotKept;
        total.bytesNotKept += d.bytesNotKept;
        if (printer.Json()) {
            printer.Object({{"kind", "device-summary"},
                            {"device", d.device},
                            {"connected", d.connected},
                            {"replies", d.replies},
                            {"pushed", d.pushed},
                            {"pictures", d.pictures},
                            {"bytes", d.bytes},
                            {"errors", d.errors},
                            {"pictures-not-kept", d.picturesNotKept},
                            {"bytes-not-kept", d.bytesNotKept},
                            {"reason", d.reason},
                            {"exit", d.exit}});
            continue;
        }
        // The device name is escaped since it may hold control characters; the reason is printed
        // as stored.
        printer.Text(EscapeControls(d.device, false) + ": " +
                     (d.connected ? "connected" : "never connected") + ", " +
                     std::to_string(d.replies) + " replies, " + std::to_string(d.pushed) +
                     " pushed, " + std::to_string(d.pictures) + " pictures, " +
                     std::to_string(d.bytes) + " bytes, " + std::to_string(d.errors) + " errors" +
                     NotKeptText(d) + ", exit " + std::to_string(d.exit) + " (" + d.reason + ")\n");
    }
    // The same value RunFleetShort returns, so the printed exit matches that function's result.
    const int status = FleetExit(devices);
    const auto now = std::chrono::system_clock::now();
    if (printer.Json()) {
        printer.Object({{"kind", "end"},
                        {"time", LocalTimeStamp(now, true)},
                        {"devices", devices.size()},
                        {"connected", connected},
                        {"replies", total.replies},
                        {"pushed", total.pushed},
                        {"pictures", total.pictures},
                        {"bytes", total.bytes},
                        {"errors", total.errors},
                        {"pictures-not-kept", total.picturesNotKept},
                        {"bytes-not-kept", total.bytesNotKept},
                        {"exit", status}});
        return;
    }
    printer.Text("[" + LocalTimeStamp(now, false) + "] total: " + std::to_string(devices.size()) +
                 " devices, " + std::to_string(connected) + " connected, " +
                 std::to_string(total.replies) + " replies, " + std::to_string(total.pushed) +
                 " pushed, " + std::to_string(total.pictures) + " pictures, " +
                 std::to_string(total.bytes) + " bytes, " + std::to_string(total.errors) +
                 " errors" + NotKeptText(total) + ", exit " + std::to_string(status) + "\n");
}
