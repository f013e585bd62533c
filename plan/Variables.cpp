/*
 * Expands {{name}} references in plan text from a name-to-value map, and reads environment files
 * into an Environment. LoadEnvironmentFile reads the file through the bounded reader and walks it
 * line by line with Trim, IsName, Unquote and SettingProblem. It collects values in a local map,
 * so into changes only when the whole file has no mistake. Keys listed in kSettings have their
 * values' form checked; any other key passes through as a plan variable.
 */
#include "plan/Variables.h"

#include <system_error>
#include <filesystem>
#include <map>
#include <string_view>

#include "common/Limits.h"
#include "common/PortNumber.h"
#include "platform/Files.h"

namespace plan {

namespace {

// An environment file holds a few settings; anything near this is not one.
constexpr std::uint64_t kMaxEnvironmentFileBytes = std::uint64_t{1024} * 1024;

// The blanks are space, tab and carriage return, so a line ending in CRLF loses its CR here.
std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first character must be a letter or '_'; later ones may also be digits, '.' or '-'. For
// example "lab.port-2" passes, while "2lab" and "a b" fail.
bool IsName(std::string_view name) {
    auto start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (name.empty() || !start(name.front())) return false;
    for (char c : name)
        if (!start(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    return true;
}

// Only ASCII A to Z are folded; other bytes stay as they are.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A value in quotes keeps its blanks; \" and \\ are its only escapes.
std::optional<std::string> Unquote(std::string_view value) {
    // Returns nothing unless both ends are quotes; the caller then keeps the raw text. An
    // unescaped quote inside also gives nothing, so "\"a\"b\"" is kept with its quotes, while "\"a
    // b\"" becomes a b.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size() &&
            (value[i + 1] == '"' || value[i + 1] == '\\'))
            ++i;
        else if (value[i] == '"')
            return std::nullopt;
        out += value[i];
    }
    return out;
}

// The same list drives IsDeviceSetting and the lower-case check in LoadEnvironmentFile.
const char* const kSettings[] = {"address", "short_port", "long_port", "user",
                                 "auth",    "https",      "ca_file",   "reply_timeout"};

// Why value cannot be the setting key; nothing when it can (or key is a plan variable).
std::optional<std::string> SettingProblem(const std::string& key, const std::string& value) {
    if (key == "short_port" || key == "long_port") {
        if (!port_number::Parse(value))
            return key + " must be " + port_number::RangeText() + ", not '" + value + "'";
    } else if (key == "https") {
        if (value != "yes" && value != "no") return "https must be yes or no, not '" + value + "'";
    } else if (key == "reply_timeout") {
        // The whole text must be a number: "5s" stops std::stod after one character, so used is 1,
        // not 2, and the value is refused. An empty or non-numeric text throws, and used is set to
        // 0.
        double seconds = 0;
        std::size_t used = 0;
        try {
            seconds = std::stod(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size() || !reply_timeout::InRange(seconds))
            return "reply_timeout must be " + reply_timeout::RangeText() + ", not '" + value + "'";
    } else if (key == "address" || key == "user" || key == "auth" || key == "ca_file") {
        if (value.empty()) return key + " needs a value";
    }
    return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive, so "Address" is a plan variable here.
bool IsDeviceSetting(const std::string& key) {
    for (const char* setting : kSettings)
        if (key == setting) return true;
    return false;
}

std::string ExpandErrorMessage(const ExpandError& error) {
    // An empty variable stands for both an unclosed "{{" and an empty "{{ }}".
    if (error.variable.empty()) return "'{{' without a variable name and a closing '}}'";
    return "no variable named '" + error.variable +
           "' (set it with default, an environment file, --var or a capture)";
}

// Each "{{" is matched with the next "}}", and the trimmed text between them is the name. For
// example, "{{ host }}:80" with host=h gives "h:80". A single "{" is copied through unchanged.
Result<std::string, ExpandError> Expand(const std::string& text, const Variables& variables) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = text.find("{{", from);
        if (open == std::string::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos) return Fail(ExpandError{});
        const std::string name(Trim(std::string_view(text).substr(open + 2, close - open - 2)));
        if (name.empty()) return Fail(ExpandError{});
        const auto found = variables.find(name);
        if (found == variables.end()) return Fail(ExpandError{name});
        out.append(text, from, open - from);
        // Appended as it is: a value is never read for variables again, so text a device
        // sent (a captured value) cannot pull in another variable.
        out += found->second;
        from = close + 2;
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string EnvironmentErrorMessage(const EnvironmentError& error) {
    // A line of 0 or less marks a fault of the whole file, so no line number is shown.
    if (error.line <= 0) return error.file + ": " + error.message;
    return error.file + ":" + std::to_string(error.line) + ": " + error.message;
}

// A read failure is reported with the system's error text for read.error; an oversized or growing
// file is reported against the same bound that ReadBoundedFile was given.
Result<bool, EnvironmentError> LoadEnvironmentFile(const std::string& path, Environment& into) {
    using Status = platform::BoundedRead::Status;
    const platform::BoundedRead read = platform::ReadBoundedFile(path, kMaxEnvironmentFileBytes);
    switch (read.status) {
    case Status::Read: break;
    case Status::OpenFailed:
    case Status::StatFailed:
    case Status::ReadFailed:
        return Fail(EnvironmentError{path, 0,
                                     std::string("cannot read the environment file: ") +
                                         std::generic_category().message(read.error)});
    case Status::Vetoed:
    case Status::NotRegular:
        return Fail(EnvironmentError{path, 0, "the environment file is not a regular file"});
    case Status::TooLarge:
    case Status::Grew:
        return Fail(EnvironmentError{path, 0,
                                     "the environment file is larger than " +
                                         std::to_string(kMaxEnvironmentFileBytes / 1024) + " KiB"});
    }

    std::string_view text = read.text;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Read whole first: a file with a mistake changes nothing.
    Variables values;
    // Each key maps to the line that first set it, so a repeat can name that earlier line.
    std::map<std::string, int> seen;
    int number = 0;
    // The line number counts blank and comment lines too, so each error points at the file's real
    // line. A last line without '\n' is still read.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        auto fail = [&](std::string message) {
            return Fail(EnvironmentError{path, number, std::move(message)});
        };
        // Only a line that starts with '#' after trimming is a comment; a '#' after a value stays
        // part of that value.
        if (line.empty() || line.front() == '#') continue;
        if (line.find('\0') != std::string_view::npos) return fail("the line holds a NUL byte");
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return fail("expected 'NAME = VALUE'");
        const std::string key(Trim(line.substr(0, equals)));
        const std::string_view rawValue = Trim(line.substr(equals + 1));
        // The password check ignores case and runs before the name check, so "PASSWORD" is refused
        // with this message rather than as a bad name.
        if (Lower(key) == "password")
            return fail(
                "a password is never read from an environment file: give it in the "
                "DIDUVOZ_PASSWORD environment variable, in an owner-only file named by "
                "--password-file FILE, or (in the window) from the keyring");
        if (!IsName(key))
            return fail("expected a name before '=', not '" + key +
                        "' (a letter or _, then letters, digits, _ . -)");
        // These built-ins are filled by the run itself, so a file may not set them.
        if (key == builtin::kServerAddress || key == builtin::kAuthorization)
            return fail("'" + key + "' is set by the run, never by an environment file");
        // A setting written in another case, such as "Address", is refused instead of silently
        // becoming a plan variable.
        for (const char* setting : kSettings)
            if (Lower(key) == setting && key != setting)
                return fail("write the setting '" + std::string(setting) + "' in lower case");
        // Duplicates are compared exactly, so the plan variables "Foo" and "foo" may both appear.
        const auto [at, fresh] = seen.emplace(key, number);
        if (!fresh)
            return fail("'" + key + "' is set twice (first on line " + std::to_string(at->second) +
                        ")");
        std::string value = Unquote(rawValue).value_or(std::string(rawValue));
        if (auto problem = SettingProblem(key, value)) return fail(*problem);
        if (key == "ca_file") {
            // Beside the file that names it, so a device's files travel together.
            const std::filesystem::path file(value);
            // For example, a file "envs/lab.env" with ca_file = ca.pem stores "envs/ca.pem".
            if (file.is_relative())
                value =
                    (std::filesystem::path(path).parent_path() / file).lexically_normal().string();
        }
        values[key] = std::move(value);
    }
    // Values are merged only after every line passed, and each one overwrites what an earlier file
    // set for the same key.
    for (auto& [key, value] : values) into.values[key] = std::move(value);
    return true;
}

}  // namespace plan
