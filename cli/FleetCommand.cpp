/*
 * Runs the fleet command. RunFleet reads the devices file and the optional password file, assigns
 * each device its password, and then dispatches to the short, long or run mode. Short mode starts
 * right away. Long and run first need every device's folder under the data directory, and the
 * first folder that cannot be made stops the command before any device is contacted. Any failure
 * here ends with the usage status 2.
 */
#include "FleetCommand.h"

#include <cerrno>
#include <system_error>

#include "fleet/DeviceList.h"
#include "platform/Files.h"

namespace {

// <dataDir>/<name>/, made when missing; the name was checked to be a plain folder name.
bool MakeDeviceFolder(const std::string& dataDir, const std::string& name, std::string& error) {
    const std::string folder = dataDir + "/" + name;
    // A result of 0 means the folder was made. EEXIST is accepted only when the path is already a
    // folder, so a plain file of that name fails with "it is not a folder".
    const int made = platform::MakeFolder(folder);
    if (made == 0) return true;
    if (made == EEXIST && platform::IsFolder(folder)) return true;
    error = "Cannot make the device folder " + folder + ": " +
            (made == EEXIST ? "it is not a folder"
                            : std::error_code(made, std::generic_category()).message());
    return false;
}

}  // namespace

int RunFleet(const CliOptions& options, const std::string& dataDir, CPrinter& printer) {
    auto read = ReadDeviceList(options.fleetDevicesFile);
    if (!read) {
        printer.Error(DeviceListMessage(read.error()), kExitUsage);
        return kExitUsage;
    }
    std::vector<FleetDevice> devices = std::move(read).value();
    PasswordTable passwords;
    if (!options.passwordFile.empty()) {
        auto table = ReadPasswordFile(options.passwordFile);
        if (!table) {
            printer.Error(DeviceListMessage(table.error()), kExitUsage);
            return kExitUsage;
        }
        passwords = std::move(table).value();
    }
    std::string error;
    // options.password is DIDUVOZ_PASSWORD when set, else the default.
    AssignPasswords(devices, options.passwordFile.empty() ? nullptr : &passwords,
                    options.password.c_str());
    // Short mode writes no log or pictures, so it needs no device folders.
    if (!options.fleetLong && !options.fleetRun)
        return RunFleetShort(options, devices, dataDir, printer);
    // Only long and run write a log and pictures.
    for (const FleetDevice& d : devices)
        if (!MakeDeviceFolder(dataDir, d.name, error)) {
            printer.Error(error, kExitUsage);
            return kExitUsage;
        }
    if (options.fleetRun) return RunFleetPlans(options, devices, dataDir, printer);
    return RunFleetLong(options, devices, dataDir, printer);
}
