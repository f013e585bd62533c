#pragma once
// Plan variables and the environment files that give a device's settings and values.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"

namespace plan {

// Names a plan may read without setting them; the runner fills them from the run's settings.
namespace builtin {
inline constexpr const char* kAddress = "address";
inline constexpr const char* kShortPort = "short_port";
inline constexpr const char* kLongPort = "long_port";
inline constexpr const char* kUser = "user";
inline constexpr const char* kServerAddress = "server_address";  // learnt from the device
inline constexpr const char* kAuthorization = "authorization";   // "Basic ..." for inline requests
}  // namespace builtin

using Variables = std::map<std::string, std::string>;

struct ExpandError {
    std::string variable;  // the unknown name, or empty for an unclosed "{{"
};
std::string ExpandErrorMessage(const ExpandError& error);

// text with every {{name}} replaced by its value; an unknown name or an unclosed "{{" is an error.
Result<std::string, ExpandError> Expand(const std::string& text, const Variables& variables);

// An environment file: "name = value" lines, "#" comments. Keys the run understands (address,
// short_port, long_port, user, auth, https, ca_file, reply_timeout) set the device's settings;
// any other key is a plan variable. A password never comes from here.
struct Environment {
    Variables values;  // every key, later layers overriding earlier ones
};
struct EnvironmentError {
    std::string file;
    int line = 0;
    std::string message;
};
std::string EnvironmentErrorMessage(const EnvironmentError& error);

// Whether an environment file's key sets the device (address, ports, user, auth, https, ca_file,
// reply_timeout) rather than a plan variable.
bool IsDeviceSetting(const std::string& key);

// Reads path over into (a later file overrides an earlier one).
Result<bool, EnvironmentError> LoadEnvironmentFile(const std::string& path, Environment& into);

}  // namespace plan
