// Framer under hostile header lines (8): 4 MB of "POST /\r\n" lines, every one of which may start
// a message while no header ever ends, framed in reads of 102400 bytes as the receiver reads.
// Anchor: one memchr pass over the same bytes looking for every line end, the least any framing
// by lines must do.
#include <cstring>

#include "BenchCommon.h"
#include "longconn/MessageFramer.h"

namespace {

constexpr std::size_t kStreamBytes = 4u << 20;
constexpr std::size_t kReadBytes = 102400;
constexpr int kRepeats = 7;

std::size_t CountLines(const std::string& s) {
    std::size_t lines = 0;
    for (const char *p = s.data(), *end = p + s.size();; ++lines) {
        p = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!p) return lines;
        ++p;
    }
}

}  // namespace

int main() {
    std::string stream;
    while (stream.size() < kStreamBytes) stream += "POST /\r\n";
    std::vector<double> real, anchor;
    std::size_t lines = 0, rejected = 0, accounted = 0;
    for (int i = 0; i < kRepeats; ++i) {
        anchor.push_back(bench::TimeIt([&] { lines = CountLines(stream); }));
        CMessageFramer framer;
        std::vector<FramerEvent> out;
        rejected = accounted = 0;
        real.push_back(bench::TimeIt([&] {
            for (std::size_t at = 0; at < stream.size(); at += kReadBytes) {
                out.clear();
                framer.Feed(stream.data() + at, std::min(kReadBytes, stream.size() - at), out);
                for (const FramerEvent& e : out) {
                    rejected += e.type == FramerEvent::Rejected;
                    accounted += e.count;
                }
            }
            out.clear();
            framer.Finish(out);
            for (const FramerEvent& e : out) accounted += e.count;
        }));
    }
    const double r = bench::Median(real), a = bench::Median(anchor);
    const bool ok = accounted == stream.size() && lines == stream.size() / 8;
    std::printf(
        "%zu lines, %zu headers dropped, %zu bytes accounted for; framed %.2f ms, "
        "line scan %.2f ms (medians of %d)\n",
        lines, rejected, accounted, r * 1e3, a * 1e3, kRepeats);
    bench::Result(8, "Framer, 4 MB hostile lines", bench::Fmt("%.2f ms", r * 1e3),
                  bench::Fmt("%.2f ms memchr line scan", a * 1e3), r / a, "<= 50 ms",
                  ok && r <= 0.050);
    return 0;
}
