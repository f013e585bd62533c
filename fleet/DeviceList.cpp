/*
 * Reads the fleet's devices file and its password file and joins them. Each file goes through
 * ReadRegularFile, which turns every status of the bounded platform read into one DeviceListError
 * sentence; the password file also passes a vet that checks owner and mode. Lines splits the text,
 * Skipped drops blank and comment lines, and ParseDeviceList or ParsePasswords stop at the first
 * bad line, using a name-to-line map to report duplicates. AssignPasswords then fills each parsed
 * device's password from the table, the environment or the default.
 */
#include "DeviceList.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/DeviceDefaults.h"
#include "common/PortNumber.h"
#include "platform/Files.h"

namespace {

// A password file larger than this is not a password file (a device node, a wrong path).
constexpr std::size_t kPasswordFileLimit = 1 << 20;
// Nor is a devices file larger than this: a hundred thousand devices take a few MiB.
constexpr std::size_t kDevicesFileLimit = std::size_t{64} << 20;

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// error is an errno value; its generic-category text ends the sentence.
DeviceListError CannotRead(const std::string& what, const std::string& path, int error) {
    return {DeviceListFault::Unreadable,
            "Cannot read the " + what + " " + path + ": " + ErrnoText(error)};
}

DeviceListError TooLarge(const std::string& what, const std::string& path, const char* limitText) {
    return {DeviceListFault::TooLarge,
            "The " + what + " " + path + " is over " + limitText + "; it is not a " + what};
}

// Reads a regular file of at most limit bytes whole. A FIFO or device node is refused before a
// byte is read: opening does not wait for a writer, reading never runs without end. vet sees
// the file first and sets vetoed when it refuses it.
Result<std::string, DeviceListError> ReadRegularFile(
    const std::string& what, const std::string& path, std::size_t limit, const char* limitText,
    bool openErrorText,
    const std::function<std::optional<DeviceListError>(const platform::FileInfo&)>& vet = {}) {
    using S = platform::BoundedRead::Status;
    // The vet's own error is kept here because the callback handed to the platform read only
    // answers yes or no; a refusal then comes back as Vetoed and this kept error is returned.
    std::optional<DeviceListError> vetoed;
    std::function<bool(const platform::FileInfo&)> check;
    if (vet) {
        check = [&vet, &vetoed](const platform::FileInfo& info) {
            vetoed = vet(info);
            return !vetoed;
        };
    }
    platform::BoundedRead read = platform::ReadBoundedFile(path, limit, check);
    switch (read.status) {
    case S::Read: return std::move(read.text);
    case S::OpenFailed:
        // openErrorText chooses whether the open's errno text is added; the devices file passes
        // false and gets the bare sentence.
        if (openErrorText) return Fail(CannotRead(what, path, read.error));
        return Fail(
            DeviceListError{DeviceListFault::Unreadable, "Cannot read the " + what + " " + path});
    case S::StatFailed:
    case S::ReadFailed: return Fail(CannotRead(what, path, read.error));
    // A Vetoed status without a kept error falls back to an Unreadable sentence with error 0.
    case S::Vetoed: return Fail(vetoed ? std::move(*vetoed) : CannotRead(what, path, 0));
    case S::NotRegular: {
        const platform::FileKind kind = read.info.kind;
        using K = platform::FileKind;
        return Fail(DeviceListError{DeviceListFault::NotRegular,
                                    "The " + what + " " + path + " is not a regular file (" +
                                        (kind == K::Fifo          ? "a FIFO or pipe"
                                         : kind == K::CharDevice  ? "a character device"
                                         : kind == K::BlockDevice ? "a block device"
                                         : kind == K::Folder      ? "a folder"
                                                                  : "not a file") +
                                        ")"});
    }
    // Unlike Grew below, this message adds read.info.size in bytes.
    case S::TooLarge:
        return Fail(DeviceListError{DeviceListFault::TooLarge, "The " + what + " " + path +
                                                                   " is over " + limitText + " (" +
                                                                   std::to_string(read.info.size) +
                                                                   " bytes); it is not a " + what});
    case S::Grew: return Fail(TooLarge(what, path, limitText));
    }
    return Fail(CannotRead(what, path, 0));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The lines of a text, each without its LF and without one trailing CR.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        // Example: "a\r\nb\n" gives "a" and "b"; a final LF adds no empty line, but "\n\n" gives
        // two empty lines.
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// Blank, or a comment: nothing to read.
bool Skipped(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Only a '#' as the first non-blank skips the line; a '#' later in a line is kept as text.
    return i == line.size() || line[i] == '#';
}

// Splits on runs of spaces and tabs only: "a\t b" gives two fields, and leading or trailing blanks
// add none.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The name becomes a folder under the data folder: never "..", never a path.
bool IsDeviceName(const std::string& name) {
    // Rejecting a leading '.' rules out "." and ".."; the allowed characters hold no separator, so
    // the name is always one folder level.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The canonical text (no leading zeros) of a port port_number takes, or nothing.
std::optional<std::string> Port(const std::string& text) {
    // Returns the parsed value's decimal text, so the stored port has no leading zeros whatever
    // the file wrote.
    const std::optional<std::uint16_t> port = port_number::Parse(text);
    if (!port) return std::nullopt;
    return std::to_string(*port);
}

std::string At(const std::string& source, std::size_t line) {
    return source + ":" + std::to_string(line) + ": ";
}

Failure<DeviceListError> BadLine(std::string text) {
    return Fail(DeviceListError{DeviceListFault::BadLine, std::move(text)});
}

}  // namespace

Result<std::vector<FleetDevice>, DeviceListError> ParseDeviceList(const std::string& text,
                                                                  const std::string& source) {
    std::vector<FleetDevice> devices;
    // The first line of each name, quoted in the duplicate message.
    std::map<std::string, std::size_t> lineOf;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string& line = lines[n - 1];
        if (Skipped(line)) continue;
        const std::vector<std::string> f = Fields(line);
        // Exactly five fields: a trailing "# note" after them adds fields and makes the line bad.
        if (f.size() != 5) {
            return BadLine(At(source, n) + "expected NAME ADDRESS LONGPORT SHORTPORT USER, found " +
                           std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields"));
        }
        if (!IsDeviceName(f[0])) {
            return BadLine(
                At(source, n) + "the name \"" + f[0] +
                "\" is not 1 to 64 letters, digits, '.', '_' or '-' not starting with '.'");
        }
        // The duplicate check comes before the ports, so a repeated name is reported even when its
        // ports are also bad.
        if (const auto seen = lineOf.find(f[0]); seen != lineOf.end()) {
            return BadLine(At(source, n) + "the name " + f[0] + " is already on line " +
                           std::to_string(seen->second));
        }
        const std::optional<std::string> longPort = Port(f[2]);
        const std::optional<std::string> shortPort = Port(f[3]);
        if (!longPort || !shortPort) {
            // When both ports are bad the long one is named, since longPort is tested first.
            return BadLine(At(source, n) + "the " + (longPort ? "short" : "long") + " port \"" +
                           (longPort ? f[3] : f[2]) + "\" is not " + port_number::RangeText());
        }
        // Recorded only after every check passes; any error returns at once, so nothing of a bad
        // file is kept.
        lineOf.emplace(f[0], n);
        devices.push_back({f[0], f[1], *longPort, *shortPort, f[4], {}});
    }
    // An empty file, or one of only blank and comment lines, is an error rather than an empty
    // fleet.
    if (devices.empty())
        return Fail(DeviceListError{DeviceListFault::NoDevices, source + ": no devices"});
    return devices;
}

Result<std::vector<FleetDevice>, DeviceListError> ReadDeviceList(const std::string& path) {
    // The devices file has no vet, and an open failure is reported without its errno text.
    auto text = ReadRegularFile("devices file", path, kDevicesFileLimit, "64 MiB", false);
    if (!text) return Fail(std::move(text).error());
    return ParseDeviceList(text.value(), path);
}

Result<PasswordTable, DeviceListError> ParsePasswords(const std::string& text,
                                                      const std::string& source) {
    PasswordTable table;
    std::map<std::string, std::size_t> lineOf;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string& line = lines[n - 1];
        if (Skipped(line)) continue;
        // Skipped has proven a non-blank before the end, so this loop without a bound stops inside
        // the line.
        std::size_t i = 0;
        while (IsBlank(line[i])) ++i;
        const std::size_t nameStart = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        const std::string name = line.substr(nameStart, i - nameStart);
        // Nothing of such a line is shown: its one word may be a password without its name.
        if (i == line.size()) {
            return BadLine(At(source, n) +
                           "a name without a password after it (NAME PASSWORD expected)");
        }
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (const auto seen = lineOf.find(name); seen != lineOf.end()) {
            return BadLine(At(source, n) + "the name " + name + " is already on line " +
                           std::to_string(seen->second));
        }
        // "*" goes into lineOf too, so a second "*" line is reported as a duplicate.
        lineOf.emplace(name, n);
        if (name == "*")
            table.others = line.substr(i);
        else
            table.byName.emplace(name, line.substr(i));
    }
    return table;
}

Result<PasswordTable, DeviceListError> ReadPasswordFile(const std::string& path) {
    // Whose it is and who may read it are judged before anything is read.
    const auto vet = [&path](const platform::FileInfo& info) -> std::optional<DeviceListError> {
        // Ownership is judged first, so another user's file is NotOwned even when its mode is also
        // open.
        if (!info.ownedByUser) {
            return DeviceListError{
                DeviceListFault::NotOwned,
                "The password file " + path +
                    " is not owned by the user running diduvoz-cli; make it yours and "
                    "owner-only: chown $(id -u) " +
                    path + " && chmod 600 " + path};
        }
        // Written by others is as bad as read by others: they could put their own passwords in.
        if ((info.mode & 066) != 0) {
            char mode[8];
            // %04o of the low twelve bits shows the setuid, setgid and sticky bits too, as in
            // "0600".
            std::snprintf(mode, sizeof mode, "%04o", info.mode & 07777u);
            const bool others = (info.mode & 006) != 0;
            // Others are named when they have any access, else the group's bits are shifted to the
            // same place. Example: 0640 has no bits for others and group bits 040 >> 3 = 4, so
            // "read" by "its group"; 0622 gives others' bits 2, so "written" by "every user".
            const unsigned bits = others ? (info.mode & 006) : (info.mode & 060) >> 3;
            const char* who = others ? "every user" : "its group";
            const char* what = bits == 6 ? "read and written" : bits == 4 ? "read" : "written";
            return DeviceListError{DeviceListFault::OpenToOthers,
                                   "The password file " + path + " may be " + what + " by " + who +
                                       " (mode " + mode + "); make it owner-only: chmod 600 " +
                                       path};
        }
        return std::nullopt;
    };
    // Unlike the devices file, an open failure here carries its errno text.
    auto text = ReadRegularFile("password file", path, kPasswordFileLimit, "1 MiB", true, vet);
    if (!text) return Fail(std::move(text).error());
    return ParsePasswords(text.value(), path);
}

void AssignPasswords(std::vector<FleetDevice>& devices, const PasswordTable* table,
                     const char* env) {
    for (FleetDevice& d : devices) {
        // A null table goes straight to env or the default; a device's own entry, even an empty
        // password, wins over the table's "*".
        if (table) {
            if (const auto own = table->byName.find(d.name); own != table->byName.end()) {
                d.password = own->second;
                continue;
            }
            if (table->others) {
                d.password = *table->others;
                continue;
            }
        }
        // env is used only for devices the table leaves without a password; with no table every
        // device gets it, or the default when it is null.
        d.password = env ? env : device_defaults::kPassword;
    }
}
