/*
 * Checks that CNoteMerger turns framer drop events into notes at a bounded rate. The first event
 * in an interval passes through with its own words. Later events within the interval are only
 * counted, and those counts go out as one summary line from Tick, from a later Add, or from Flush.
 * Time is passed in explicitly from a zero time point, so every case is deterministic.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "longconn/NoteMerger.h"

namespace {

using namespace std::chrono_literals;
using Clock = CNoteMerger::Clock;

// Builds a Skipped event whose count is a byte count. Its note is the wording the merger passes
// through when the event stands alone.
FramerEvent Skipped(std::size_t bytes) {
    FramerEvent e;
    e.type = FramerEvent::Skipped;
    e.count = bytes;
    e.note = "Dropped " + std::to_string(bytes) + " received bytes that began no message.";
    return e;
}

// Builds a Rejected event counting its bytes. The summary quotes the note of the last such event.
FramerEvent Rejected(std::size_t bytes, const std::string& why) {
    FramerEvent e;
    e.type = FramerEvent::Rejected;
    e.count = bytes;
    e.note = "Dropped a reply: " + why + ".";
    return e;
}

TEST(NoteMerger, ASingleEventKeepsItsOwnWords) {
    CNoteMerger merger;
    std::vector<std::string> out;
    const Clock::time_point t0{};
    merger.Add(Rejected(40, "bad Content-Length \"x\""), t0, out);
    // Nothing was held, so neither Tick nor Flush adds a line.
    merger.Tick(t0 + 5s, out);
    merger.Flush(out);
    EXPECT_EQ(out, std::vector<std::string>{"Dropped a reply: bad Content-Length \"x\"."});

    // After a quiet interval the next one keeps its words too.
    out.clear();
    merger.Add(Skipped(7), t0 + 2s, out);
    EXPECT_EQ(out, std::vector<std::string>{"Dropped 7 received bytes that began no message."});
}

TEST(NoteMerger, ABurstBecomesOneLineOfCountsPerInterval) {
    CNoteMerger merger;
    std::vector<std::string> out;
    const Clock::time_point t0{};
    // The first Skipped(3) goes out by itself. The 100000 pairs that follow within 900 ms add up
    // to 1000000 skipped bytes and 6553600000 rejected bytes, a total that needs more than 32
    // bits. The last index, 99999, is odd, so the quoted note is "odd".
    merger.Add(Skipped(3), t0, out);
    for (int i = 0; i < 100000; ++i) {
        merger.Add(Skipped(10), t0 + 1ms * (i % 900), out);
        merger.Add(Rejected(65536, i % 2 ? "odd" : "even"), t0 + 1ms * (i % 900), out);
    }
    // At 999 ms the interval has not yet ended, so the counts are still held.
    merger.Tick(t0 + 999ms, out);
    ASSERT_EQ(out.size(), 1u) << "only the first note within the interval";

    merger.Tick(t0 + 1s, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1],
              "Dropped since the last note: 100000 messages (6553600000 bytes) that could not be "
              "framed and 1000000 received bytes that began no message. The last: Dropped a "
              "reply: odd.");
    merger.Flush(out);
    EXPECT_EQ(out.size(), 2u) << "nothing is held after the counts went out";

    // A note arriving once the interval has passed takes the held counts with it.
    merger.Add(Skipped(5), t0 + 1500ms, out);
    merger.Add(Skipped(6), t0 + 2s, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], "Dropped since the last note: 11 received bytes that began no message.");

    // What is held when the stream ends is never lost.
    merger.Add(Rejected(9, "why"), t0 + 2100ms, out);
    merger.Flush(out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3],
              "Dropped since the last note: 1 message (9 bytes) that could not be framed. "
              "The last: Dropped a reply: why.");
}

}  // namespace
