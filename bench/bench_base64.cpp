// Base64Decode (3) on 100 MB of text, on one line and wrapped at 76 columns. Anchors: a strict
// table decoder written here, and coreutils' `base64 -d` on the same text from the page cache.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>

#include "BenchCommon.h"
#include "devicesim/SmartEventBuilder.h"
#include "codec/Base64Decode.h"

// posix_spawnp passes this environment on to base64.
extern char** environ;

namespace {

constexpr std::size_t kTextBytes = 100 * 1000 * 1000;
constexpr int kRepeats = 5;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct StrictTable {
    std::array<std::int16_t, 256> v{};
    StrictTable() {
        v.fill(-1);
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int16_t>(i);
    }
};
const StrictTable kTable;

// Strict: four alphabet characters per group, line breaks between groups, stops at anything else.
std::size_t StrictDecode(const char* s, std::size_t n, unsigned char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    unsigned char* o = out;
    while (p < end) {
        if (*p == '\n' || *p == '\r') {
            ++p;
            continue;
        }
        // A short tail stops decoding. '=' is not in the table, so padding stops it too;
        // 75,000,000 raw bytes divide by 3, so the text has no padding.
        if (end - p < 4) break;
        const int a = kTable.v[p[0]], b = kTable.v[p[1]], c = kTable.v[p[2]], d = kTable.v[p[3]];
        if ((a | b | c | d) < 0) break;
        // Example: "TWFu" looks up 19, 22, 5 and 46, giving 0x4D616E, which is the bytes 'M', 'a',
        // 'n'.
        const std::uint32_t v =
            (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        p += 4;
    }
    return static_cast<std::size_t>(o - out);
}

// Wall time of `base64 -d file` with its output thrown away; negative when it cannot run.
double TimeCoreutils(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null, so writing it costs no terminal or pipe time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char arg0[] = "base64", arg1[] = "-d";
    // The copy exists because argv needs non-const char pointers.
    std::string path = file;
    char* argv[] = {arg0, arg1, path.data(), nullptr};
    // Timing starts before the spawn, so process start-up counts against base64 -d.
    const auto start = bench::Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = bench::SecondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main() {
    std::mt19937 rng(5);
    // 75,000,000 bytes encode to exactly 100,000,000 characters on one line.
    std::string raw(kTextBytes / 4 * 3, '\0');
    // Each generator draw fills four bytes.
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        const std::uint32_t v = rng();
        std::memcpy(&raw[i], &v, 4);
    }
    bench::TempDir dir;
    // The buffer is larger than any decoded size here.
    std::vector<unsigned char> out(kTextBytes + 16);
    bool allOk = true;
    double wrappedRate = 0, wrappedVsCore = 0, wrappedVsStrict = 0;
    double coreRate = 0;
    // Wrap 0 gives one line; 76 gives lines of 76 characters joined by "\n".
    for (const std::size_t wrap : {std::size_t{0}, std::size_t{76}}) {
        const std::string text = devsim::Base64Encode(raw, wrap, "\n") + "\n";
        const std::string file = dir / (wrap ? "wrapped.b64" : "line.b64");
        bench::WriteFile(file, text);
        std::vector<double> ours, strict, coreutils;
        for (int i = 0; i < kRepeats; ++i) {
            std::size_t n = 0;
            ours.push_back(
                bench::TimeIt([&] { n = Base64Decode(text.data(), text.size(), out.data()); }));
            allOk = allOk && n == raw.size() && std::memcmp(out.data(), raw.data(), n) == 0;
            strict.push_back(
                bench::TimeIt([&] { n = StrictDecode(text.data(), text.size(), out.data()); }));
            allOk = allOk && n == raw.size();
            // Only the first three repeats spawn base64 -d.
            if (i < 3) coreutils.push_back(TimeCoreutils(file));
        }
        // The best run counts: for example, 100,000,000 characters in 0.05 s is 2.00 GB/s.
        const double oursRate = text.size() / bench::Min(ours) / 1e9;
        const double strictRate = text.size() / bench::Min(strict) / 1e9;
        // If any base64 run failed, the minimum is -1, so cuRate and the ratio come out 0.
        const double cuTime = bench::Min(coreutils);
        const double cuRate = cuTime > 0 ? text.size() / cuTime / 1e9 : 0;
        std::printf(
            "%s (%.0f MB of text): Base64Decode %.2f GB/s, strict table %.2f GB/s, base64 -d %.2f "
            "GB/s\n",
            wrap ? "wrapped at 76" : "one line", text.size() / 1e6, oursRate, strictRate, cuRate);
        // Only the wrapped figures go into the result row.
        if (wrap) {
            wrappedRate = oursRate;
            wrappedVsStrict = oursRate / strictRate;
            wrappedVsCore = cuRate > 0 ? oursRate / cuRate : 0;
            coreRate = cuRate;
        }
    }
    // Row 3 is met only when every decode was correct, the wrapped rate is at least 1 GB/s and it
    // is at least 1.5 times base64 -d.
    bench::Result(
        3, "Base64Decode 100 MB wrapped", bench::Fmt("%.2f GB/s", wrappedRate),
        bench::Fmt("base64 -d %.2f GB/s", coreRate) + bench::Fmt(", strict x%.2f", wrappedVsStrict),
        wrappedVsCore, ">= 1 GB/s and >= 1.5 x base64 -d",
        allOk && wrappedRate >= 1.0 && wrappedVsCore >= 1.5);
    return 0;
}
