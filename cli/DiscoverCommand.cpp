/*
 * Runs a WS-Discovery probe built from the discover options and prints each device as the probe
 * reports it, either as one JSON object or as one escaped text line. RunDiscover converts the
 * options into ProbeOptions and hands RunProbe a callback that counts and prints devices, along
 * with the stop-signal descriptor. Afterwards it maps a probe failure to an exit status, then
 * reports the summary's counters and any dropped devices or unheard announcements as diagnostics.
 */
#include "DiscoverCommand.h"

#include <string>

#include "common/EscapeControls.h"
#include "discovery/Prober.h"
#include "platform/StopSignals.h"

namespace {

// Separates items with single spaces and adds no leading space, so {"a","b"} gives "a b" and an
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
    return text;
}

// Names stay on their line whatever the device put in them.
std::string Shown(const std::string& bytes) { return EscapeControls(bytes, false); }

// JSON carries every field unescaped, with the lists as arrays; text mode passes each
// device-supplied field through Shown.
void Print(const discovery::Device& d, CPrinter& printer) {
    if (printer.Json()) {
        printer.Object({{"kind", "device"},
                        {"endpoint", d.address},
                        {"from", d.origin.from},
                        {"interface", d.origin.interfaceName},
                        {"other-subnet", d.origin.otherSubnet},
                        {"gone", d.gone},
                        {"name", d.facts.name},
                        {"hardware", d.facts.hardware},
                        {"location", d.facts.location},
                        {"xaddrs", d.xaddrs},
                        {"types", d.types},
                        {"scopes", d.scopes}});
        return;
    }
    // "bye" marks a device whose gone flag is set, "found" any other; an empty interface name
    // prints as "?".
    std::string line = (d.gone ? "bye " : "found ") + Shown(d.origin.from) + " " +
                       Shown(d.address) + " on " +
                       (d.origin.interfaceName.empty() ? "?" : Shown(d.origin.interfaceName));
    if (d.origin.otherSubnet) line += " (other subnet)";
    line += ": name \"" + Shown(d.facts.name) + "\", hardware \"" + Shown(d.facts.hardware) +
            "\", location \"" + Shown(d.facts.location) + "\", xaddrs " + Shown(Joined(d.xaddrs)) +
            ", types " + Shown(Joined(d.types)) + "\n";
    printer.Text(line);
}

}  // namespace

int RunDiscover(const CliOptions& options, CPrinter& printer) {
    discovery::ProbeOptions probe;
    // Seconds become whole milliseconds, truncated: 2.5 gives 2500, and 0.0005 gives 0.
    probe.timeoutMs = static_cast<int>(options.discoverSeconds * 1000);
    probe.interfaceName = options.discoverInterface;
    // Each -only flag switches off the other family; with neither flag set, both IPv4 and IPv6 are
    // probed.
    probe.ipv4 = !options.discoverIpv6Only;
    probe.ipv6 = !options.discoverIpv4Only;
    probe.unicast = options.discoverUnicast;
    CStopSignals signals;
    std::size_t answered = 0;
    const auto summary = discovery::RunProbe(
        probe,
        [&](const discovery::Device& device) {
            // Counts every callback, bye notices included, so a device that only said bye still
            // counts as an answer.
            ++answered;
            Print(device, printer);
        },
        signals.Fd());
    if (!summary) {
        const std::string message = discovery::ProbeFailureMessage(summary.error());
        // Only a socket failure is a send failure (5); every other probe error is treated as a
        // usage error (2).
        const int status =
            summary.error().error == discovery::ProbeError::Socket ? kExitSendFailed : kExitUsage;
        printer.Error(message, status);
        return status;
    }
    const discovery::ProbeSummary& s = summary.value();
    if (printer.Json())
        printer.Object({{"kind", "end"},
                        {"devices", s.devices},
                        {"probes-sent", s.sent},
                        {"not-our-probe", s.notOurs},
                        {"unreadable", s.unreadable},
                        {"dropped", s.dropped},
                        {"announcements", s.listening}});
    // Printed in both modes, after the JSON end line.
    if (s.dropped > 0)
        printer.Diagnostic(std::to_string(s.dropped) + " more devices answered than are kept (" +
                           std::to_string(discovery::kMaxDevices) + ").");
    if (!s.listening)
        printer.Diagnostic("Hello and Bye announcements could not be heard (port " +
                           std::to_string(discovery::kPort) + " not bound).");
    // Silence is a failure only when no stop signal arrived, so a Ctrl-C before any answer still
    // ends with 0.
    if (answered == 0 && signals.Received() == 0) {
        printer.Error("No device answered.", kExitCheckFailed);
        return kExitCheckFailed;
    }
    return kExitOk;
}
