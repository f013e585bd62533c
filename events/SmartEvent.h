#pragma once
// Saves the pictures of a pushed smart event as JPEG files under <dir>/pic/<smart type>/.
#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/NotKept.h"

// Directory name for a smart type from the device: never leaves pic/ (see SmartEvent.cpp).
// Empty stays empty (pictures go directly into pic/).
std::string SafeSmartTypeDirName(const std::string& smartType);

// The next number of each process-wide picture counter; both start at 1. Thread-safe.
int NextSourcePictureNumber();
int NextTargetPictureNumber();

// "count" of "listInfo" as atoi reads it (blanks, sign, digits), saturating instead of overflowing.
int ParseAttemptCount(const std::string& text);

// What one smart event left on disk: its smart type as the device sent it and the full path of
// every picture file written for it, in the order written; and every picture that could not be
// written whole (its file removed).
class CXmlCursor;

struct SavedPictures {
    std::string smartType;
    std::vector<std::string> files;
    std::vector<NotKept> notKept;
};

// A picture counter pair of its own, for a process that saves the pictures of several devices:
// each device's pictures are numbered from 1, as if it were alone in its process.
struct PictureCounters {
    std::atomic<int> nextSource{1};
    std::atomic<int> nextTarget{1};
};

class CSmartEventSaver {
public:
    // counters: null takes the process-wide pair; else it must outlive the saver.
    explicit CSmartEventSaver(std::string baseDir, PictureCounters* counters = nullptr);

    // Clock used for the time stamps; replaceable in tests.
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };

    // body: length bytes (the NUL that callers put after them is not needed).
    SavedPictures SaveSmartEventPictures(const char* body, std::size_t length);
    // The same without a copy of a body that may be large: the walk changes the body's bytes.
    SavedPictures SaveSmartEventPicturesInPlace(char* body, std::size_t length);

private:
    SavedPictures Walk(CXmlCursor& xml);
    // The file's path, or empty when none was written (then notKept says why, if a write failed).
    std::string SavePicture(bool source, const std::string& smartType, std::string_view base64,
                            std::vector<NotKept>& notKept);
    std::string m_baseDir;
    PictureCounters* m_counters;
};
