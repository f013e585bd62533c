// Smart event end to end (2): a 5 MB event with one source and four target pictures, from the
// body handed over to the files closed. Anchor: a straight pugixml parse, a plain table decoder
// and fwrite, doing the same walk.
#include <pugixml.hpp>

#include <array>
#include <cstring>
#include <random>

#include "BenchCommon.h"
#include "devicesim/SmartEventBuilder.h"
#include "events/SmartEvent.h"

namespace {

// Thirty-one timed runs per wrap setting, an odd count, so the median is a single middle run
// rather than an average of two.
constexpr int kIterations = 31;

// Fills n bytes from the seeded generator, keeping only the low byte of each draw, so each picture
// is incompressible noise that is identical on every run.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Each picture is 5,000,000 * 3 / 4 / 5 = 750,000 raw bytes, which Base64 turns into 1,000,000
// characters. The source plus four targets therefore make about 5 MB of Base64 before the XML
// around it. The fixed seed gives both sides, and every run, the same body.
std::string MakeBody(std::size_t wrapColumn) {
    std::mt19937 rng(3);
    const std::size_t raw = 5 * 1000 * 1000 * 3 / 4 / 5;
    devsim::SmartEventSpec ev;
    ev.sourcePicture = RandomBytes(rng, raw);
    for (int t = 0; t < 4; ++t)
        ev.targets.push_back({RandomBytes(rng, raw), std::string("string")});
    ev.wrapColumn = wrapColumn;
    return devsim::BuildSmartEventBody(ev);
}

// Maps each of the 64 alphabet characters to its 6-bit value and every other byte to -1.
// PlainDecode can then tell a foreign byte by a negative entry.
struct StrictTable {
    std::array<std::int16_t, 256> v{};
    StrictTable() {
        v.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(a[i])] = static_cast<std::int16_t>(i);
    }
};
// Built once at namespace scope, so table setup never falls inside a timed run.
const StrictTable kTable;

// Plain table decoder: line breaks skipped, stops at '=' or any other foreign byte.
std::size_t PlainDecode(const char* s, std::size_t n, unsigned char* out) {
    // Every non-break symbol adds 6 bits to acc, and a byte is emitted once 8 or more are pending.
    // Four symbols go bits 6, 12→4, 10→2, 8→0 and yield three bytes. Only the low bits of acc are
    // ever read, so its upper bits may shift out.
    unsigned char* o = out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r' || c == '\n') continue;
        const int d = kTable.v[c];
        if (d < 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<unsigned char>(acc >> bits);
        }
    }
    // The output never exceeds three quarters of the input, so the n-byte buffer WritePicture
    // passes is always large enough.
    return static_cast<std::size_t>(o - out);
}

// Counts every picture the anchor writes in the process and is never reset. Names stay unique
// within one save, and each iteration writes into a fresh directory.
int g_anchorFile = 0;

void WritePicture(const std::string& dir, const char* kind, const char* text) {
    const std::size_t n = std::strlen(text);
    std::vector<unsigned char> out(n);
    const std::size_t got = PlainDecode(text, n, out.data());
    // A file is named after its kind plus the running count, e.g. "src1.jpg", then "target2.jpg"
    // through "target5.jpg" for the first event.
    const std::string path = dir + "/" + kind + std::to_string(++g_anchorFile) + ".jpg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    // The anchor writes as the console does: a failed write is not reported there either.
    (void)std::fwrite(out.data(), 1, got, f);
    (void)std::fclose(f);
}

// Walks the same nodes the saver reads: config/smartType names the subdirectory, sourceDataInfo
// gives one picture, and each listInfo item gives one target. The parse result is not checked, so
// a failed parse writes nothing and the file count catches it.
void AnchorSave(const std::string& body, const std::string& dir) {
    pugi::xml_document doc;
    doc.load_buffer(body.data(), body.size());
    const pugi::xml_node config = doc.child("config");
    const std::string type = config.child_value("smartType");
    const std::string typeDir = dir + "/" + type;
    std::filesystem::create_directories(typeDir);
    WritePicture(typeDir, "src", config.child("sourceDataInfo").child_value("sourceBase64Data"));
    for (pugi::xml_node item : config.child("listInfo").children("item"))
        WritePicture(typeDir, "target",
                     item.child("targetImageData").child_value("targetBase64Data"));
}

// Used to check that both sides produced five files: one source and four targets.
std::size_t CountFiles(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

}  // namespace

int main() {
    bool allOk = true;
    double mainRatio = 0, mainReal = 0, mainAnchor = 0;
    // Runs once with one-line Base64 and once wrapped at 76 columns. Only the one-line run feeds
    // the pass ratio; the wrapped run is printed only.
    for (const std::size_t wrap : {std::size_t{0}, std::size_t{76}}) {
        const std::string body = MakeBody(wrap);
        std::vector<double> real, anchor;
        for (int i = 0; i < kIterations; ++i) {
            // Fresh directories for every iteration, so neither side overwrites or counts the
            // other's files from an earlier run.
            bench::TempDir a, b;
            CSmartEventSaver saver(b.path());
            auto runAnchor = [&] {
                anchor.push_back(bench::TimeIt([&] { AnchorSave(body, a.path()); }));
            };
            auto runSaver = [&] {
                real.push_back(
                    bench::TimeIt([&] { saver.SaveSmartEventPictures(body.data(), body.size()); }));
            };
            // Turns about, so that neither side always inherits the other's freed memory.
            if (i % 2) {
                runAnchor();
                runSaver();
            } else {
                runSaver();
                runAnchor();
            }
            // A wrong count on either side in any iteration of either wrap setting fails the whole
            // benchmark, whatever the timings.
            if (CountFiles(a.path()) != 5 || CountFiles(b.path()) != 5) allOk = false;
        }
        const double r = bench::Median(real), an = bench::Median(anchor);
        std::printf("%.2f MB body, Base64 %s: saver %.2f ms, anchor %.2f ms (medians of %d)\n",
                    body.size() / 1e6, wrap ? "wrapped at 76" : "on one line", r * 1e3, an * 1e3,
                    kIterations);
        if (wrap == 0) {
            mainRatio = r / an;
            mainReal = r;
            mainAnchor = an;
        }
    }
    // Passes when every run wrote five files on both sides and the saver's median is at most 1.3
    // times the anchor's.
    bench::Result(2, "Smart event 5 MB end to end", bench::Fmt("%.2f ms", mainReal * 1e3),
                  bench::Fmt("%.2f ms pugixml+table+fwrite", mainAnchor * 1e3), mainRatio,
                  "<= 1.30 x anchor", allOk && mainRatio <= 1.3);
    return 0;
}
