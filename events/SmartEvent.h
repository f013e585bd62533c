#pragma once
// Saves the pictures of a pushed smart event as JPEG files under <dir>/pic/<smart type>/.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// Directory name for a smart type from the device: never leaves pic/ (see SmartEvent.cpp).
// Empty stays empty (pictures go directly into pic/).
std::string SafeSmartTypeDirName(const std::string& smartType);

// The next number of each process-wide picture counter; both start at 1. Thread-safe.
int NextSourcePictureNumber();
int NextTargetPictureNumber();

// "count" of "listInfo" as atoi reads it (blanks, sign, digits), saturating instead of overflowing.
int ParseAttemptCount(const std::string& text);

class CSmartEventSaver {
public:
    explicit CSmartEventSaver(std::string baseDir);

    // Clock used for the time stamps; replaceable in tests.
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };

    // body: length bytes (the NUL that callers put after them is not needed). Gives the number
    // of picture files made.
    std::size_t SaveSmartEventPictures(const char* body, std::size_t length);

private:
    bool SavePicture(bool source, const std::string& smartType, std::string_view base64);
    std::string m_baseDir;
};
