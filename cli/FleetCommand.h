#pragma once
// "fleet DEVICES long|short ...": one process holding a whole rack of devices.
#include <cstdint>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Printer.h"
#include "fleet/FleetDevice.h"

// "fleet DEVICES ...": reads the devices file and the passwords, then runs the mode.
int RunFleet(const CliOptions& options, const std::string& dataDir, CPrinter& printer);
// Each device as "long" would hold it, its log and pictures under <dataDir>/<name>/.
int RunFleetLong(const CliOptions& options, const std::vector<FleetDevice>& devices,
                 const std::string& dataDir, CPrinter& printer);
// Each device's short exchange as "short" would make it.
int RunFleetShort(const CliOptions& options, const std::vector<FleetDevice>& devices,
                  const std::string& dataDir, CPrinter& printer);
// The test plans against every device at once, on one event loop; reports as run writes them,
// a JUnit suite per device, and each device's own report.xml in its folder.
int RunFleetPlans(const CliOptions& options, const std::vector<FleetDevice>& devices,
                  const std::string& dataDir, CPrinter& printer);

// How one device's run went, printed at the end of a fleet run.
struct FleetDeviceSummary {
    std::string device;
    bool connected = false;  // at least one connect (long) or exchange (short) got through
    long replies = 0;
    long pushed = 0;
    long pictures = 0;
    std::uint64_t bytes = 0;  // received
    long errors = 0;          // failed connects, sends and exchanges
    int exit = 0;             // what "long" or "short" would have returned for it alone
    std::string reason;       // how its run ended, as "long" names it; short: "done"
    // long: pictures that could not be written, received bytes missing from its ApiLog.txt.
    long picturesNotKept = 0;
    std::uint64_t bytesNotKept = 0;
};

// The fleet's exit status: 0 when every device's is, else the first non-zero one in the
// devices file's order.
int FleetExit(const std::vector<FleetDeviceSummary>& devices);
// One line per device, then the total; the total's line carries the exit status.
void PrintFleetSummary(const std::vector<FleetDeviceSummary>& devices, CPrinter& printer);
