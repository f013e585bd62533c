#pragma once
// The devices file of a fleet run and the owner-only file of their passwords.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FleetDevice.h"

// One device a line: "NAME ADDRESS LONGPORT SHORTPORT USER", separated by blanks (spaces or
// tabs). Blank lines and lines whose first non-blank is '#' are skipped, a trailing CR is
// dropped. NAME names a folder, so it is 1 to 64 of [A-Za-z0-9._-], not starting with '.', and
// unique. Ports are decimal, 1 to 65535 (kept without leading zeros). False with error
// "SOURCE:LINE: what is wrong" (or "SOURCE: no devices") on the first fault; passwords are left
// empty.
bool ParseDeviceList(const std::string& text, const std::string& source,
                     std::vector<FleetDevice>& devices, std::string& error);
// The file at path, read whole; error names the file when it cannot be read.
bool ReadDeviceList(const std::string& path, std::vector<FleetDevice>& devices, std::string& error);

// "NAME PASSWORD" lines: the password is the rest of the line after the first run of blanks
// (a trailing CR dropped); "* PASSWORD" for every device not named.
struct PasswordTable {
    std::map<std::string, std::string> byName;
    std::optional<std::string> others;
};
// Blank and '#' lines are skipped. False with error "SOURCE:LINE: what is wrong" for a line
// without a password or a name given twice; no message ever holds a password.
bool ParsePasswords(const std::string& text, const std::string& source, PasswordTable& table,
                    std::string& error);
// Opens path and refuses it unless it belongs to the running user and neither its group nor
// others may read it (checked on the opened file, so it cannot be swapped in between).
bool ReadPasswordFile(const std::string& path, PasswordTable& table, std::string& error);

// Each device's password: its own line of the table, else the table's "*", else env
// (DIDUVOZ_PASSWORD, nullptr when unset), else the default password.
void AssignPasswords(std::vector<FleetDevice>& devices, const PasswordTable* table,
                     const char* env);
