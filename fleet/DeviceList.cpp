#include "DeviceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/DeviceDefaults.h"
#include "common/PortNumber.h"

namespace {

// A password file larger than this is not a password file (a device node, a wrong path).
constexpr std::size_t kPasswordFileLimit = 1 << 20;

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

}  // namespace

bool ParseDeviceList(const std::string& text, const std::string& source,
                     std::vector<FleetDevice>& devices, std::string& error) {
    devices.clear();
    std::map<std::string, std::size_t> lineOf;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string& line = lines[n - 1];
        if (Skipped(line)) continue;
        const std::vector<std::string> f = Fields(line);
        if (f.size() != 5) {
            error = At(source, n) + "expected NAME ADDRESS LONGPORT SHORTPORT USER, found " +
                    std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields");
            return false;
        }
        if (!IsDeviceName(f[0])) {
            error = At(source, n) + "the name \"" + f[0] +
                    "\" is not 1 to 64 letters, digits, '.', '_' or '-' not starting with '.'";
            return false;
        }
        if (const auto seen = lineOf.find(f[0]); seen != lineOf.end()) {
            error = At(source, n) + "the name " + f[0] + " is already on line " +
                    std::to_string(seen->second);
            return false;
        }
        const std::optional<std::string> longPort = Port(f[2]);
        const std::optional<std::string> shortPort = Port(f[3]);
        if (!longPort || !shortPort) {
            error = At(source, n) + "the " + (longPort ? "short" : "long") + " port \"" +
                    (longPort ? f[3] : f[2]) + "\" is not " + port_number::RangeText();
            return false;
        }
        lineOf.emplace(f[0], n);
        devices.push_back({f[0], f[1], *longPort, *shortPort, f[4], {}});
    }
    if (devices.empty()) {
        error = source + ": no devices";
        return false;
    }
    return true;
}

bool ReadDeviceList(const std::string& path, std::vector<FleetDevice>& devices,
                    std::string& error) {
    // A stream, not a mapped file: "<(head -n 100 rack.txt)" works as well.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot read the devices file " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "Cannot read the devices file " + path;
        return false;
    }
    return ParseDeviceList(text, path, devices, error);
}

bool ParsePasswords(const std::string& text, const std::string& source, PasswordTable& table,
                    std::string& error) {
    table = {};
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
        // Only the name is ever shown: the rest of the line may be a password.
        if (i == line.size()) {
            error = At(source, n) + "no password after the name " + name;
            return false;
        }
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (const auto seen = lineOf.find(name); seen != lineOf.end()) {
            error = At(source, n) + "the name " + name + " is already on line " +
                    std::to_string(seen->second);
            return false;
        }
        lineOf.emplace(name, n);
        if (name == "*")
            table.others = line.substr(i);
        else
            table.byName.emplace(name, line.substr(i));
    }
    return true;
}

bool ReadPasswordFile(const std::string& path, PasswordTable& table, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "Cannot read the password file " + path + ": " + ErrnoText();
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "Cannot read the password file " + path + ": " + ErrnoText();
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = "The password file " + path +
                " is not owned by the user running diduvoz-cli; make it yours and owner-only: "
                "chown $(id -u) " +
                path + " && chmod 600 " + path;
        return false;
    }
    if ((st.st_mode & 044) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "The password file " + path + " may be read by " +
                ((st.st_mode & 004) != 0 ? "every user" : "its group") + " (mode " + mode +
                "); make it owner-only: chmod 600 " + path;
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "Cannot read the password file " + path + ": " + ErrnoText();
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kPasswordFileLimit) {
            error = "The password file " + path + " is over 1 MiB; it is not a password file";
            return false;
        }
    }
    return ParsePasswords(text, path, table, error);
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
