/*
 * Checks that CMessageFramer cuts an HTTP byte stream into replies and device-pushed requests the
 * same way however the reads are split. Feeder owns a framer and turns each Feed's events into
 * text lines through Trace. Every table case is fed whole, byte by byte, at each single cut and at
 * a grid of double cuts, and must always give the same lines. Further tests cover multi-megabyte
 * bodies in random reads, a header that never ends, and Reset dropping a half message.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "longconn/MessageFramer.h"

namespace {

using namespace std::string_literals;

// One line per event; runs of Skipped events are merged, since how dropped bytes are reported
// may follow the read boundaries while the total may not.
struct Trace {
    // Summary lines, one per message, rejection or merged run of skipped bytes.
    std::vector<std::string> lines;
    // Skipped bytes not yet written out as a line.
    std::size_t pendingSkipped = 0;

    // Skipped and Rejected events must each carry a note. A message line shows its kind, bytes and
    // body offset plus length, and its body must end exactly at the end of its bytes.
    void Add(const FramerEvent& e) {
        if (e.type == FramerEvent::Skipped) {
            EXPECT_FALSE(e.note.empty());
            pendingSkipped += e.count;
            return;
        }
        FlushSkipped();
        if (e.type == FramerEvent::Rejected) {
            EXPECT_FALSE(e.note.empty());
            lines.push_back("rejected");
            return;
        }
        const FramedMessage& m = e.msg;
        lines.push_back((m.kind == FramedMessage::Reply ? "reply "s : "pushed "s) + "[" + m.bytes +
                        "] body " + std::to_string(m.bodyOffset) + "+" +
                        std::to_string(m.contentLength));
        EXPECT_EQ(m.bodyOffset + m.contentLength, m.bytes.size());
    }
    // Called before each non-skip line and at Done, so consecutive Skipped events become one
    // "skipped N" line whatever the reads.
    void FlushSkipped() {
        if (pendingSkipped) lines.push_back("skipped " + std::to_string(pendingSkipped));
        pendingSkipped = 0;
    }
};

struct Feeder {
    CMessageFramer framer;
    Trace trace;
    explicit Feeder(std::size_t cap) : framer(cap) {}
    void Feed(const std::string& s, std::size_t from, std::size_t to) {
        std::vector<FramerEvent> out;
        // A fresh event vector per call, so only this read's events are traced.
        framer.Feed(s.data() + from, to - from, out);
        for (const auto& e : out) trace.Add(e);
    }
    std::vector<std::string> Done() {
        trace.FlushSkipped();
        return trace.lines;
    }
};

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> trace;
    // Pending() after the whole stream, checked only for the whole and byte-by-byte feeds.
    std::size_t pending = 0;  // bytes held at the end
    std::size_t cap = CMessageFramer::kDefaultCap;
};

// Header of 17 + 19 + 2 = 38 bytes, then a 5-byte body, hence "body 38+5".
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// Header of 22 + 9 + 20 + 2 = 53 bytes, then 12 body bytes, hence "body 53+12".
const std::string kPost =
    "POST /event HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n<?xml a=1?>\n";

std::vector<Case> Cases() {
    // With cap 100 the declared 150 bytes exceed the cap. The message is rejected and its body
    // dropped, with no skipped line in the expected trace. The 19 is the length of the false
    // reply, so overBody is exactly 150 bytes.
    std::string over = "POST /big HTTP/1.1\r\nContent-Length: 150\r\n\r\n";
    // The skipped body holds a whole false reply: it must not be taken for one.
    std::string overBody = "HTTP/1.1 200 OK\r\n\r\n" + std::string(150 - 19, 'z');
    // Worked counts: "garbage line\r\n" plus "more\n" is 14 + 5 = 19. "junkHTTP/1.1 200 OK\r\n" is
    // 21, and the following empty line is not garbage. The near misses are 6 + 6 + 3 + 3 = 18. A
    // rejected header leaves "body\r\n" as 6 garbage bytes. The incomplete message holds 17 + 20 +
    // 2 + 3 = 42 bytes.
    return {
        {"single reply", kReply, {"reply [" + kReply + "] body 38+5"}},
        {"pushed post with body", kPost, {"pushed [" + kPost + "] body 53+12"}},
        {"two messages back to back", kReply + kPost,
         {"reply [" + kReply + "] body 38+5", "pushed [" + kPost + "] body 53+12"}},
        {"no content length means no body",
         "HTTP/1.1 200 OK\r\nServer: d\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         {"reply [HTTP/1.1 200 OK\r\nServer: d\r\n\r\n] body 30+0",
          "reply [HTTP/1.1 204 No Content\r\n\r\n] body 27+0"}},
        {"garbage lines before a message", "garbage line\r\nmore\n" + kReply,
         {"skipped 19", "reply [" + kReply + "] body 38+5"}},
        {"start not at a line start is garbage",
         "junkHTTP/1.1 200 OK\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         {"skipped 21", "reply [HTTP/1.1 204 No Content\r\n\r\n] body 27+0"}},
        {"near misses of a start line", "HTTPS\nPOSTX\n\rX\n\0\0\n"s + kReply,
         {"skipped 18", "reply [" + kReply + "] body 38+5"}},
        {"line ends inside a start prefix", "POS\n" + kReply,
         {"skipped 4", "reply [" + kReply + "] body 38+5"}},
        {"empty lines between messages are not garbage", kReply + "\r\n\r\n\n" + kPost,
         {"reply [" + kReply + "] body 38+5", "pushed [" + kPost + "] body 53+12"}},
        {"content length not a number",
         "POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\nbody\r\n" + kReply,
         {"rejected", "skipped 6", "reply [" + kReply + "] body 38+5"}},
        {"negative content length",
         "POST /a HTTP/1.1\r\nContent-Length: -5\r\n\r\nbody\r\n" + kReply,
         {"rejected", "skipped 6", "reply [" + kReply + "] body 38+5"}},
        {"content length past 64 bits",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + kReply,
         {"rejected", "reply [" + kReply + "] body 38+5"}},
        {"absurd content length is not skipped",
         "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n" + kReply,
         {"rejected", "reply [" + kReply + "] body 38+5"}},
        {"two different content lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n" + kReply,
         {"rejected", "reply [" + kReply + "] body 38+5"}},
        {"repeated equal content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok",
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok] body 57+2"}},
        {"over the cap: declared body skipped", over + overBody + kReply,
         {"rejected", "reply [" + kReply + "] body 38+5"}, 0, 100},
        {"nul bytes are data", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\0b\0\0c"s,
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\0b\0\0c] body 38+6"s}},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi",
         {"reply [HTTP/1.1 200 OK\nContent-Length: 2\n\nhi] body 35+2"}},
        {"mixed line ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nhi",
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nhi] body 37+2"}},
        {"lower case name and blanks around the value",
         "POST /e HTTP/1.1\r\ncontent-length:   3  \r\n\r\nabc",
         {"pushed [POST /e HTTP/1.1\r\ncontent-length:   3  \r\n\r\nabc] body 43+3"}},
        {"body that looks like messages", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nx\r\n\r\nPOST y\n",
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nx\r\n\r\nPOST y\n] body 39+12"}},
        {"incomplete message stays pending", kReply + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         {"reply [" + kReply + "] body 38+5"}, 42},
        {"undecided line start stays pending", kReply + "PO", {"reply [" + kReply + "] body 38+5"}, 2},
    };
}

class FramerCases : public ::testing::TestWithParam<Case> {};

TEST_P(FramerCases, SameEventsWhateverTheSplit) {
    const Case& c = GetParam();
    const std::string& s = c.stream;
    {
        Feeder f(c.cap);
        f.Feed(s, 0, s.size());
        EXPECT_EQ(f.Done(), c.trace) << "fed whole";
        EXPECT_EQ(f.framer.Pending(), c.pending);
    }
    {
        Feeder f(c.cap);
        for (std::size_t i = 0; i < s.size(); ++i) f.Feed(s, i, i + 1);
        EXPECT_EQ(f.Done(), c.trace) << "fed byte by byte";
        EXPECT_EQ(f.framer.Pending(), c.pending);
    }
    // The cuts include 0 and the full size, so an empty Feed at either end is covered.
    for (std::size_t cut = 0; cut <= s.size(); ++cut) {
        Feeder f(c.cap);
        f.Feed(s, 0, cut);
        f.Feed(s, cut, s.size());
        ASSERT_EQ(f.Done(), c.trace) << "split at " << cut;
    }
    // A coarser grid of two cuts; ASSERT stops at the first split that differs so one failure is
    // not reported hundreds of times.
    for (std::size_t a = 1; a < s.size(); a += 3)
        for (std::size_t b = a; b < s.size(); b += 5) {
            Feeder f(c.cap);
            f.Feed(s, 0, a);
            f.Feed(s, a, b);
            f.Feed(s, b, s.size());
            ASSERT_EQ(f.Done(), c.trace) << "split at " << a << " and " << b;
        }
}

INSTANTIATE_TEST_SUITE_P(Streams, FramerCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // everything else becomes '_'.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

std::string RandomBytes(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& ch : s) ch = static_cast<char>(byte(rng));
    // Lines inside the body that look like starts must not confuse a framer that counts.
    for (std::size_t at = 1000; at + 30 < n; at += 40000) s.replace(at, 21, "\r\nHTTP/1.1 200 OK\r\n\r\n");
    return s;
}

TEST(Framer, LargeBodiesInRandomReadsComeOutOnceAndWhole) {
    std::mt19937 rng(7);
    std::string stream;
    std::vector<std::string> expected;
    // 3u << 20 is 3145728 bytes, so a message spans many reads; the 0-byte body checks an empty
    // body right after a header.
    for (std::size_t size : {3u << 20, 17u, 0u, 200000u}) {
        const std::string body = RandomBytes(size, rng);
        const std::string m =
            "POST /e HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body;
        expected.push_back(m);
        stream += m;
    }
    CMessageFramer framer;
    std::vector<std::string> got;
    // Read sizes of 1 to 150000 bytes put cuts inside headers and bodies alike.
    std::uniform_int_distribution<std::size_t> chunk(1, 150000);
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(chunk(rng), stream.size() - at);
        std::vector<FramerEvent> out;
        framer.Feed(stream.data() + at, n, out);
        for (auto& e : out) {
            // Any rejection or skip fails here with the framer's note.
            ASSERT_EQ(e.type, FramerEvent::Message) << e.note;
            got.push_back(std::move(e.msg.bytes));
        }
        at += n;
    }
    EXPECT_EQ(framer.Pending(), 0u);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "message " << i;
}

TEST(Framer, EndlessHeaderIsDroppedAndFramingRecovers) {
    std::string stream = "HTTP/1.1 200 OK\r\n";
    while (stream.size() < CMessageFramer::kMaxHeaderBytes + 5000) stream += "X-Pad: " + std::string(90, 'a') + "\r\n";
    const std::size_t garbage = stream.size();
    stream += kReply;
    for (std::size_t step : {stream.size(), std::size_t(4000), std::size_t(777), std::size_t(1)}) {
        Feeder f(CMessageFramer::kDefaultCap);
        for (std::size_t at = 0; at < stream.size(); at += step)
            f.Feed(stream, at, std::min(stream.size(), at + step));
        // The whole overlong header is counted as skipped in one run, and kReply after it is
        // framed normally, for every read size.
        const std::vector<std::string> want = {"rejected", "skipped " + std::to_string(garbage),
                                               "reply [" + kReply + "] body 38+5"};
        EXPECT_EQ(f.Done(), want) << "reads of " << step;
    }
}

TEST(Framer, ResetForgetsAHalfMessage) {
    CMessageFramer framer;
    std::vector<FramerEvent> out;
    // The first 20 bytes of kReply stop inside its header, so they are all held pending.
    framer.Feed(kReply.data(), 20, out);
    EXPECT_EQ(framer.Pending(), 20u);
    framer.Reset();
    EXPECT_EQ(framer.Pending(), 0u);
    // After Reset, kPost alone must frame as one message, with no leftover kReply bytes joined to
    // it.
    framer.Feed(kPost.data(), kPost.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].msg.bytes, kPost);
}

}  // namespace
