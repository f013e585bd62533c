#pragma once
// The device a console talks to unless told otherwise. The window, the command line and the
// simulator all start from these, so a changed default changes everywhere at once.

namespace device_defaults {
inline constexpr const char* kAddress =
    "192.168.226.64";  // private address; never contacted by tests
inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "580297";
inline constexpr const char* kLongPort = "8080";
inline constexpr const char* kShortPort = "80";
// A short-connection exchange ends after this long.
inline constexpr double kReplyTimeoutSeconds = 10;
}  // namespace device_defaults
