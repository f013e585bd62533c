#pragma once
// Small helpers shared by the benchmark programs: clock, temporary directory, result line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/TestDir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double TimeIt(F&& f) {
    const auto start = Clock::now();
    f();
    return SecondsSince(start);
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double Min(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// The tests' temporary directory; a benchmark cannot run without one.
class TempDir : public TestDir {
public:
    TempDir() : TestDir("diduvoz-bench") {
        if (!made()) {
            std::perror("mkdtemp");
            std::exit(2);
        }
    }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 when unknown.
inline std::size_t StatusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + field.size(), nullptr, 10) * 1024;
    return 0;
}

// Peak resident size of this process in bytes; 0 when unknown.
inline std::size_t PeakRss() { return StatusBytes("VmHWM:"); }

// Resident size of this process now in bytes; 0 when unknown.
inline std::size_t CurrentRss() { return StatusBytes("VmRSS:"); }

// Starts a new peak for PeakRss (Linux 4.0 and later).
inline void ResetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// One row of the table: number, name, figure, anchor, ratio, target, whether it was met. Each
// program gives the ratio in the direction its target is stated in.
inline void Result(int number, const std::string& name, const std::string& figure,
                   const std::string& anchor, double ratio, const std::string& target, bool met) {
    std::printf("RESULT|%d|%s|%s|%s|%.2f|%s|%s\n", number, name.c_str(), figure.c_str(),
                anchor.c_str(), ratio, target.c_str(), met ? "yes" : "NO");
    (void)std::fflush(stdout);  // a closed pipe only loses the table
}

inline std::string Fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace bench
