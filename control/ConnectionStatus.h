#pragma once
// The texts of the status bar, free of widgets: the long connection's state and what it has
// received.
#include <cstdint>
#include <string>

enum class LinkState {
    Disconnected,
    Connecting,
    Connected,
    ClosedByDevice,
    ClosedBySettings,
    ClosedForShort,  // "Short connect send" closes the long connection first
    SendFailed
};

struct LinkStatus {
    LinkState state = LinkState::Disconnected;
    std::string address;  // ip:port, for Connecting and Connected
    std::string at;       // hh:mm:ss: since when Connected, when ClosedByDevice
};

// "Disconnected", "Connecting to ip:port", "Connected to ip:port since hh:mm:ss" (then
// " — quiet for N s" when quietSeconds >= 0), "Closed by the device at hh:mm:ss", "Closed
// after a settings change", "Closed for a short exchange", "Send failed".
std::string LinkStateText(const LinkStatus& status, long long quietSeconds = -1);

// "Received 3 messages, 1200 bytes; 2 pictures saved; last byte 5 s ago" (no last byte: "no
// byte yet"). secondsSinceLastByte < 0: none came yet.
std::string ReceivedCountsText(std::uint64_t messages, std::uint64_t bytes, std::uint64_t pictures,
                               long long secondsSinceLastByte);

// "; not kept: 2 pictures, 4096 received bytes, 1 other write" to follow the counts, or "" when
// everything was kept.
std::string NotKeptCountsText(std::uint64_t logBytes, long pictures, long others);

// The quiet time to show: how long nothing came, when that is at least quietAfterSeconds and
// the connection is open; -1 otherwise.
long long QuietFor(LinkState state, long long secondsSilent, int quietAfterSeconds);
