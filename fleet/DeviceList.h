#pragma once
// The devices file of a fleet run and the owner-only file of their passwords.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FleetDevice.h"
#include "common/Result.h"

enum class DeviceListFault {
    Unreadable,    // the file cannot be opened or read
    NotRegular,    // a FIFO, device node or folder: refused before a byte is read
    TooLarge,      // over the file's size limit
    BadLine,       // a line that is not what the file holds, or a name given twice
    NoDevices,     // a devices file without a device
    NotOwned,      // a password file of another user
    OpenToOthers,  // a password file its group or every user may read or write
};

struct DeviceListError {
    DeviceListFault fault = DeviceListFault::Unreadable;
    std::string text;  // the sentence, naming the file (and line); never a password
};

// What the user is told.
inline const std::string& DeviceListMessage(const DeviceListError& error) { return error.text; }

// One device a line: "NAME ADDRESS LONGPORT SHORTPORT USER", separated by blanks (spaces or
// tabs). Blank lines and lines whose first non-blank is '#' are skipped, a trailing CR is
// dropped. NAME names a folder, so it is 1 to 64 of [A-Za-z0-9._-], not starting with '.', and
// unique. Ports are decimal, 1 to 65535 (kept without leading zeros). The error says
// "SOURCE:LINE: what is wrong" (or "SOURCE: no devices") of the first fault; passwords are left
// empty.
Result<std::vector<FleetDevice>, DeviceListError> ParseDeviceList(const std::string& text,
                                                                  const std::string& source);
// The file at path, read whole; the error names the file when it cannot be read.
Result<std::vector<FleetDevice>, DeviceListError> ReadDeviceList(const std::string& path);

// "NAME PASSWORD" lines: the password is the rest of the line after the first run of blanks
// (a trailing CR dropped); "* PASSWORD" for every device not named.
struct PasswordTable {
    std::map<std::string, std::string> byName;
    std::optional<std::string> others;
};
// Blank and '#' lines are skipped. The error says "SOURCE:LINE: what is wrong" for a line
// without a password or a name given twice; no message ever holds a password.
Result<PasswordTable, DeviceListError> ParsePasswords(const std::string& text,
                                                      const std::string& source);
// Opens path and refuses it unless it belongs to the running user and neither its group nor
// others may read it (checked on the opened file, so it cannot be swapped in between).
Result<PasswordTable, DeviceListError> ReadPasswordFile(const std::string& path);

// Each device's password: its own line of the table, else the table's "*", else env
// (DIDUVOZ_PASSWORD, nullptr when unset), else the default password.
void AssignPasswords(std::vector<FleetDevice>& devices, const PasswordTable* table,
                     const char* env);
