#pragma once
// Bounds that more than one parser checks (the window's options and the command line's), kept
// here so they cannot drift apart. The port range is in PortNumber.h.
#include <cstdio>
#include <string>

#include "common/PortNumber.h"

namespace reply_timeout {
// Zero would mean no limit at all to libcurl: a silent device would hold the caller for ever.
inline constexpr double kMinSeconds = 0.001;
inline constexpr double kMaxSeconds = 86400;

inline bool InRange(double seconds) { return seconds >= kMinSeconds && seconds <= kMaxSeconds; }

// "a number of seconds from 0.001 to 86400", for the sentences that refuse a value.
inline std::string RangeText() {
    char text[64];
    (void)std::snprintf(text, sizeof text, "a number of seconds from %g to %g", kMinSeconds,
                        kMaxSeconds);  // cannot overflow: two %g fit many times over
    return text;
}
}  // namespace reply_timeout

namespace quiet_seconds {
// 0 never marks the long connection quiet.
inline constexpr int kMin = 0;
inline constexpr int kMax = 86400;

inline bool InRange(int seconds) { return seconds >= kMin && seconds <= kMax; }

inline std::string RangeText() {
    return "a whole number of seconds from " + std::to_string(kMin) + " to " + std::to_string(kMax);
}
}  // namespace quiet_seconds
