#pragma once
// The one format for message times, shared by the command line's output and the history's
// export so a saved run and the window tell one story.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

// Local time with milliseconds: "2024-05-01 12:00:00.123", or ISO 8601 with the UTC offset
// ("2024-05-01T12:00:00.123+0200") when iso.
inline std::string LocalTimeStamp(std::chrono::system_clock::time_point when, bool iso) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char head[32];
    char zone[16] = "";
    (void)std::strftime(head, sizeof head, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    if (iso) (void)std::strftime(zone, sizeof zone, "%z", &local);
    char out[64];
    (void)std::snprintf(out, sizeof out, "%s.%03d%s", head, static_cast<int>(millis), zone);
    return out;
}
