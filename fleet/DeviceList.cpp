#include "DeviceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/DeviceDefaults.h"
#include "common/PortNumber.h"

namespace {

// A password file larger than this is not a password file (a device node, a wrong path).
constexpr std::size_t kPasswordFileLimit = 1 << 20;
// Nor is a devices file larger than this: a hundred thousand devices take a few MiB.
constexpr std::size_t kDevicesFileLimit = std::size_t{64} << 20;

DeviceListError CannotRead(const std::string& what, const std::string& path) {
    return {DeviceListFault::Unreadable,
            "Cannot read the " + what + " " + path + ": " +
                std::error_code(errno, std::generic_category()).message()};
}

DeviceListError TooLarge(const std::string& what, const std::string& path, const char* limitText) {
    return {DeviceListFault::TooLarge,
            "The " + what + " " + path + " is over " + limitText + "; it is not a " + what};
}

// Reads a regular file of at most limit bytes whole. A FIFO or device node is refused before a
// byte is read: opening does not wait for a writer, reading never runs without end.
Result<std::string, DeviceListError> ReadRegularFile(int fd, const std::string& what,
                                                     const std::string& path, std::size_t limit,
                                                     const char* limitText) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(CannotRead(what, path));
    if (!S_ISREG(st.st_mode)) {
        return Fail(DeviceListError{DeviceListFault::NotRegular,
                                    "The " + what + " " + path + " is not a regular file (" +
                                        (S_ISFIFO(st.st_mode)  ? "a FIFO or pipe"
                                         : S_ISCHR(st.st_mode) ? "a character device"
                                         : S_ISBLK(st.st_mode) ? "a block device"
                                         : S_ISDIR(st.st_mode) ? "a folder"
                                                               : "not a file") +
                                        ")"});
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return Fail(DeviceListError{DeviceListFault::TooLarge, "The " + what + " " + path +
                                                                   " is over " + limitText + " (" +
                                                                   std::to_string(st.st_size) +
                                                                   " bytes); it is not a " + what});
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(CannotRead(what, path));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) return Fail(TooLarge(what, path, limitText));  // grew while read
    }
    return text;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) (void)::close(fd);  // read only: nothing to lose
    }
};

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The lines of a text, each without its LF and without one trailing CR.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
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
    return i == line.size() || line[i] == '#';
}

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
    std::map<std::string, std::size_t> lineOf;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string& line = lines[n - 1];
        if (Skipped(line)) continue;
        const std::vector<std::string> f = Fields(line);
        if (f.size() != 5) {
            return BadLine(At(source, n) + "expected NAME ADDRESS LONGPORT SHORTPORT USER, found " +
                           std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields"));
        }
        if (!IsDeviceName(f[0])) {
            return BadLine(
                At(source, n) + "the name \"" + f[0] +
                "\" is not 1 to 64 letters, digits, '.', '_' or '-' not starting with '.'");
        }
        if (const auto seen = lineOf.find(f[0]); seen != lineOf.end()) {
            return BadLine(At(source, n) + "the name " + f[0] + " is already on line " +
                           std::to_string(seen->second));
        }
        const std::optional<std::string> longPort = Port(f[2]);
        const std::optional<std::string> shortPort = Port(f[3]);
        if (!longPort || !shortPort) {
            return BadLine(At(source, n) + "the " + (longPort ? "short" : "long") + " port \"" +
                           (longPort ? f[3] : f[2]) + "\" is not " + port_number::RangeText());
        }
        lineOf.emplace(f[0], n);
        devices.push_back({f[0], f[1], *longPort, *shortPort, f[4], {}});
    }
    if (devices.empty())
        return Fail(DeviceListError{DeviceListFault::NoDevices, source + ": no devices"});
    return devices;
}

Result<std::vector<FleetDevice>, DeviceListError> ReadDeviceList(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Fail(
            DeviceListError{DeviceListFault::Unreadable, "Cannot read the devices file " + path});
    const FdCloser closer{fd};
    auto text = ReadRegularFile(fd, "devices file", path, kDevicesFileLimit, "64 MiB");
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
        lineOf.emplace(name, n);
        if (name == "*")
            table.others = line.substr(i);
        else
            table.byName.emplace(name, line.substr(i));
    }
    return table;
}

Result<PasswordTable, DeviceListError> ReadPasswordFile(const std::string& path) {
    const auto unreadable = [&path] {
        return Fail(DeviceListError{DeviceListFault::Unreadable,
                                    "Cannot read the password file " + path + ": " + ErrnoText()});
    };
    // Not blocking: a FIFO is refused below instead of waiting for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return unreadable();
    const FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable();
    if (st.st_uid != ::geteuid()) {
        return Fail(DeviceListError{
            DeviceListFault::NotOwned,
            "The password file " + path +
                " is not owned by the user running diduvoz-cli; make it yours and owner-only: "
                "chown $(id -u) " +
                path + " && chmod 600 " + path});
    }
    // Written by others is as bad as read by others: they could put their own passwords in.
    if ((st.st_mode & 066) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        const bool others = (st.st_mode & 006) != 0;
        const unsigned bits = others ? (st.st_mode & 006) : (st.st_mode & 060) >> 3;
        const char* who = others ? "every user" : "its group";
        const char* what = bits == 6 ? "read and written" : bits == 4 ? "read" : "written";
        return Fail(DeviceListError{DeviceListFault::OpenToOthers,
                                    "The password file " + path + " may be " + what + " by " + who +
                                        " (mode " + mode + "); make it owner-only: chmod 600 " +
                                        path});
    }
    auto text = ReadRegularFile(fd, "password file", path, kPasswordFileLimit, "1 MiB");
    if (!text) return Fail(std::move(text).error());
    return ParsePasswords(text.value(), path);
}

void AssignPasswords(std::vector<FleetDevice>& devices, const PasswordTable* table,
                     const char* env) {
    for (FleetDevice& d : devices) {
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
        d.password = env ? env : device_defaults::kPassword;
    }
}
