// The framer fed one stream whole and again cut at random points, then told the stream ended:
// both must give the same messages and rejections in the same order, and the same number of
// dropped bytes. Half the cut runs read body bytes straight into the framer's body windows.
//
// Input: byte 0 picks the size cap, bytes 1-4 seed the cuts, the rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "longconn/MessageFramer.h"

namespace {

struct Trace {
    std::vector<std::string> lines;
    std::size_t skipped = 0;  // runs merged: how drops are reported may follow the reads

    void Add(const FramerEvent& e, std::size_t cap) {
        if (e.type == FramerEvent::Skipped) {
            if (e.count == 0 || e.note.empty()) std::abort();
            skipped += e.count;
            return;
        }
        Flush();
        if (e.type == FramerEvent::Rejected) {
            if (e.note.empty()) std::abort();
            lines.push_back("rejected " + e.note);
            return;
        }
        const FramedMessage& m = e.msg;
        // A whole message: a start line, a body that ends it, within the cap.
        const bool starts =
            m.bytes.compare(0, 5, m.kind == FramedMessage::Pushed ? "POST " : "HTTP/") == 0;
        if (!starts || m.bodyOffset + m.contentLength != m.bytes.size() || m.bytes.size() > cap)
            std::abort();
        // A decoded body is never longer than its chunks; every body is followed by a NUL.
        const bool chunked = m.framing == FramedMessage::Chunked;
        if ((chunked && m.decoded.size() >= m.contentLength) || (!chunked && !m.decoded.empty()))
            std::abort();
        if (m.Body().data()[m.Body().size()] != '\0') std::abort();
        lines.push_back(std::to_string(m.kind) + " " + std::to_string(m.framing) + " " +
                        std::to_string(m.bodyOffset) + " " + m.bytes + " " + m.decoded);
    }
    void Flush() {
        if (skipped) lines.push_back("skipped " + std::to_string(skipped));
        skipped = 0;
    }
};

Trace Run(const std::uint8_t* data, std::size_t size, std::size_t cap, std::uint32_t seed,
          bool whole) {
    CMessageFramer framer(cap);
    Trace trace;
    std::vector<FramerEvent> out;
    std::mt19937 rng(seed);
    const std::size_t maxCut = std::size_t{1} << (seed % 13);  // 1 byte up to 4 KiB
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n =
            whole ? size - at : std::min<std::size_t>(size - at, 1 + rng() % maxCut);
        out.clear();
        if (!whole && (seed & 0x10000) && framer.BodyBytesLeft() > 0) {
            // Windows larger than the read, as when a read comes back short.
            const std::span<char> window = framer.BodyWindow(n + rng() % 3);
            const std::size_t k = std::min(n, window.size());
            std::memcpy(window.data(), data + at, k);
            framer.BodyFilled(k, out);
            at += k;
        } else {
            framer.Feed(reinterpret_cast<const char*>(data) + at, n, out);
            at += n;
        }
        for (const FramerEvent& e : out) trace.Add(e, cap);
        // What is held never exceeds the cap by more than a line-start window.
        if (framer.Pending() > cap + CMessageFramer::kMaxHeaderBytes) std::abort();
    }
    out.clear();
    framer.Finish(out);
    for (const FramerEvent& e : out) trace.Add(e, cap);
    if (framer.Pending() != 0) std::abort();
    trace.Flush();
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static const std::size_t kCaps[] = {CMessageFramer::kDefaultCap, 16, 64, 300, 4096};
    const std::size_t cap = kCaps[data[0] % 5];
    std::uint32_t seed;
    std::memcpy(&seed, data + 1, 4);
    const Trace whole = Run(data + 5, size - 5, cap, seed, true);
    const Trace cut = Run(data + 5, size - 5, cap, seed, false);
    if (whole.lines != cut.lines) std::abort();
    return 0;
}
