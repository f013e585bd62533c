// TEMPORARY stand-in until the fleet's long mode lands; removed when it is merged.
#include "FleetCommand.h"

int RunFleetLong(const CliOptions&, const std::vector<FleetDevice>&, const std::string&,
                 CPrinter& printer) {
    printer.Error("fleet long is not built yet", kExitUsage);
    return kExitUsage;
}
