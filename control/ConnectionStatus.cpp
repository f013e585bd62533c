/*
 * Builds the status bar's texts from plain values, so they can be checked without widgets:
 * LinkStateText for the long connection's state, and ReceivedCountsText with NotKeptCountsText
 * joined into the received line. QuietFor works out the quietSeconds that LinkStateText shows, and
 * both use -1 to mean nothing to show.
 */
#include "ConnectionStatus.h"

std::string LinkStateText(const LinkStatus& status, long long quietSeconds) {
    switch (status.state) {
    case LinkState::Disconnected: return "Disconnected";
    case LinkState::Connecting: return "Connecting to " + status.address;
    case LinkState::Connected: {
        std::string text = "Connected to " + status.address + " since " + status.at;
        if (quietSeconds >= 0) text += " \u2014 quiet for " + std::to_string(quietSeconds) + " s";
        return text;
    }
    case LinkState::ClosedByDevice: return "Closed by the device at " + status.at;
    case LinkState::ClosedBySettings: return "Closed after a settings change";
    case LinkState::ClosedForShort: return "Closed for a short exchange";
    case LinkState::SendFailed: return "Send failed";
    }
    // Reached only for a value outside the listed states, and the text is then empty.
    return {};
}

std::string ReceivedCountsText(std::uint64_t messages, std::uint64_t bytes, std::uint64_t pictures,
                               long long secondsSinceLastByte) {
    auto counted = [](std::uint64_t n, const char* one, const char* many) {
        // Singular only for exactly 1, so 0 reads "0 messages".
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return "Received " + counted(messages, "message", "messages") + ", " +
           counted(bytes, "byte", "bytes") + "; " + counted(pictures, "picture", "pictures") +
           " saved; " +
           (secondsSinceLastByte < 0
                ? std::string("no byte yet")
                : "last byte " + std::to_string(secondsSinceLastByte) + " s ago");
}

std::string NotKeptCountsText(std::uint64_t logBytes, long pictures, long others) {
    // Empty when nothing was lost, so the caller can append it unconditionally.
    if (logBytes == 0 && pictures == 0 && others == 0) return {};
    return "; not kept: " + std::to_string(pictures) +
           (pictures == 1 ? " picture, " : " pictures, ") + std::to_string(logBytes) +
           " received bytes, " + std::to_string(others) +
           (others == 1 ? " other write" : " other writes");
}

long long QuietFor(LinkState state, long long secondsSilent, int quietAfterSeconds) {
    // With quietAfterSeconds 60, 45 silent seconds give -1 (no suffix) and 90 give 90. A zero or
    // negative threshold turns the suffix off.
    if (state != LinkState::Connected || quietAfterSeconds <= 0) return -1;
    return secondsSilent >= quietAfterSeconds ? secondsSilent : -1;
}
