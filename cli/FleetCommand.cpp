#include "FleetCommand.h"

#include <cerrno>
#include <system_error>

#include "fleet/DeviceList.h"
#include "platform/Files.h"

namespace {

// <dataDir>/<name>/, made when missing; the name was checked to be a plain folder name.
bool MakeDeviceFolder(const std::string& dataDir, const std::string& name, std::string& error) {
    const std::string folder = dataDir + "/" + name;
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
    std::vector<FleetDevice> devices;
    std::string error;
    if (!ReadDeviceList(options.fleetDevicesFile, devices, error)) {
        printer.Error(error, kExitUsage);
        return kExitUsage;
    }
    PasswordTable passwords;
    if (!options.passwordFile.empty() &&
        !ReadPasswordFile(options.passwordFile, passwords, error)) {
        printer.Error(error, kExitUsage);
        return kExitUsage;
    }
    // options.password is DIDUVOZ_PASSWORD when set, else the default.
    AssignPasswords(devices, options.passwordFile.empty() ? nullptr : &passwords,
                    options.password.c_str());
    if (!options.fleetLong) return RunFleetShort(options, devices, dataDir, printer);
    // Only long writes a log and pictures.
    for (const FleetDevice& d : devices)
        if (!MakeDeviceFolder(dataDir, d.name, error)) {
            printer.Error(error, kExitUsage);
            return kExitUsage;
        }
    return RunFleetLong(options, devices, dataDir, printer);
}
