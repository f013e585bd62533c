/*
 * Tests CMessageFramer, which splits one byte stream into HTTP replies and pushed requests and
 * reports Message, Skipped and Rejected events. Table cases go through Feeder, which feeds the
 * stream whole, byte by byte, at every single cut and at pairs of cuts, both with and without body
 * windows. Every way of feeding must give the same events. Trace turns the events into comparable
 * lines: it merges runs of skipped bytes and checks each message's stream offset, its
 * header-plus-body size and the NUL after its body. Further tests cover large random bodies,
 * header and body caps, hostile input, Reset, and bodies past the hold limit, which are counted
 * but not held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "longconn/MessageFramer.h"

namespace {

using namespace std::string_literals;

// One line per event; runs of Skipped events are merged, since how dropped bytes are reported
// may follow the read boundaries while the total may not.
struct Trace {
    // One readable line per message or rejection, in event order, plus one per merged run of
    // skipped bytes.
    std::vector<std::string> lines;
    // Skipped bytes summed since the last other event, so the count doesn't depend on how reads
    // split the dropped bytes.
    std::size_t pendingSkipped = 0;
    const std::string* stream = nullptr;  // when set: each message must lie at its offset in it

    // Skipped events only add to the running count. Any other event first closes that run, so the
    // skip line lands in order before it.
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
        // The line format is "reply [bytes] body H+N": H is the header length and N the body
        // length. Msg builds the same format for expected lines.
        std::string line = (m.kind == FramedMessage::Reply ? "reply "s : "pushed "s) + "[" +
                           m.bytes + "] body " + std::to_string(m.bodyOffset) + "+" +
                           std::to_string(m.contentLength);
        switch (m.framing) {
        case FramedMessage::Length: break;
        case FramedMessage::Chunked: line += " chunked [" + m.decoded + "]"; break;
        case FramedMessage::UntilNext: line += " until-next"; break;
        case FramedMessage::UntilClose: line += " until-close"; break;
        }
        lines.push_back(line);
        // The whole stream is only given when a case checks offsets. A message must match the
        // stream bytes at its streamOffset.
        if (stream) {
            EXPECT_TRUE(m.streamOffset <= stream->size() &&
                        stream->compare(m.streamOffset, m.bytes.size(), m.bytes) == 0)
                << "message at stream offset " << m.streamOffset;
        }
        // bodyOffset is where the body starts in bytes, so header plus body must be exactly the
        // bytes kept.
        EXPECT_EQ(m.bodyOffset + m.contentLength, m.bytes.size());
        // The body is handed on in place: a NUL must follow it.
        const std::string_view body = m.Body();
        EXPECT_EQ(body.data()[body.size()], '\0');
    }
    // Called before each non-skip event and again at the end, so a trailing skip run is reported
    // too.
    void FlushSkipped() {
        if (pendingSkipped) lines.push_back("skipped " + std::to_string(pendingSkipped));
        pendingSkipped = 0;
    }
};

struct Feeder {
    CMessageFramer framer;
    Trace trace;
    // Body bytes are read into the framer's body windows where it has them, in small pieces
    // that leave room unfilled, as a reader would whose reads come back short.
    bool windows = false;
    // stream is the text the offsets are checked against; windows turns on filling bodies in
    // place.
    explicit Feeder(std::size_t cap, const std::string* stream = nullptr, bool windows = false)
        : framer(cap), windows(windows) {
        trace.stream = stream;
    }
    void Feed(const std::string& s, std::size_t from, std::size_t to) {
        std::vector<FramerEvent> out;
        // While the framer expects body bytes, it asks for a window of up to 7 bytes and fills at
        // most 5 of them. This leaves room unfilled and forces many short fills. Whatever is left
        // goes through Feed.
        while (windows && from < to && framer.BodyBytesLeft() > 0) {
            const std::span<char> w = framer.BodyWindow(7);
            const std::size_t n = std::min({w.size(), to - from, std::size_t{5}});
            std::memcpy(w.data(), s.data() + from, n);
            // BodyFilled tells the framer how many window bytes are now valid, so it can emit the
            // message once the body is complete.
            framer.BodyFilled(n, out);
            from += n;
        }
        // An empty slice is never fed, so a cut at 0 or at the end adds no call.
        if (from < to) framer.Feed(s.data() + from, to - from, out);
        for (const auto& e : out) trace.Add(e);
    }
    // Marks the end of the stream, so bodies that run to the close end and undecided bytes are
    // reported.
    void Finish() {
        std::vector<FramerEvent> out;
        framer.Finish(out);
        for (const auto& e : out) trace.Add(e);
    }
    // Flushes a pending skip run before handing back the lines.
    std::vector<std::string> Done() {
        trace.FlushSkipped();
        return trace.lines;
    }
};

// A table case: the stream, the expected trace, the bytes the framer still holds at the end, the
// framer's cap, and whether the connection closes after the stream.
struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> trace;
    std::size_t pending = 0;  // bytes held at the end
    std::size_t cap = CMessageFramer::kDefaultCap;
    bool finish = false;  // the stream ends (the connection closed) after the bytes
};

// The trace line of one message, from its header and its body as received.
std::string Msg(const char* kind, const std::string& header, const std::string& body,
                const std::string& framing = "") {
    // For example, Msg("reply", "HTTP/1.1 204 X\r\n\r\n", "") gives "reply [HTTP/1.1 204
    // X\r\n\r\n] body 18+0". Any framing suffix is appended as given.
    return std::string(kind) + " [" + header + body + "] body " + std::to_string(header.size()) +
           "+" + std::to_string(body.size()) + framing;
}

// The header is 38 bytes (17 + 19 + 2) and the body 5. kPost is 53 + 12.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kPost =
    "POST /event HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n<?xml a=1?>\n";
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::size_t kCap = CMessageFramer::kDefaultCap;

std::vector<Case> Cases() {
    // The header is 43 bytes and declares 150 of body. Against the cap of 100 this message is
    // rejected, and its body goes with the rejection, with no skip event.
    std::string over = "POST /big HTTP/1.1\r\nContent-Length: 150\r\n\r\n";
    // The skipped body holds a whole false reply: it must not be taken for one.
    std::string overBody = "HTTP/1.1 200 OK\r\n\r\n" + std::string(150 - 19, 'z');
    // Dropped byte counts are traced in these cases. "garbage line\r\n" plus "more\n" is 14 + 5 =
    // 19. "junkHTTP/1.1 200 OK\r\n" is 21, and the empty line after it is not counted. Where a
    // header is rejected for its length, its body is not consumed: "body\r\n" is later skipped as
    // 6 garbage bytes.
    return {
        {"single reply", kReply, {"reply [" + kReply + "] body 38+5"}},
        {"pushed post with body", kPost, {"pushed [" + kPost + "] body 53+12"}},
        {"two messages back to back",
         kReply + kPost,
         {"reply [" + kReply + "] body 38+5", "pushed [" + kPost + "] body 53+12"}},
        {"no length: a start line right after the header ends an empty body",
         "HTTP/1.1 200 OK\r\nServer: d\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         {"reply [HTTP/1.1 200 OK\r\nServer: d\r\n\r\n] body 30+0 until-next",
          "reply [HTTP/1.1 204 No Content\r\n\r\n] body 27+0"}},
        {"garbage lines before a message",
         "garbage line\r\nmore\n" + kReply,
         {"skipped 19", "reply [" + kReply + "] body 38+5"}},
        {"start not at a line start is garbage",
         "junkHTTP/1.1 200 OK\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         {"skipped 21", "reply [HTTP/1.1 204 No Content\r\n\r\n] body 27+0"}},
        {"near misses of a start line",
         "HTTPS\nPOSTX\n\rX\n\0\0\n"s + kReply,
         {"skipped 18", "reply [" + kReply + "] body 38+5"}},
        {"line ends inside a start prefix",
         "POS\n" + kReply,
         {"skipped 4", "reply [" + kReply + "] body 38+5"}},
        {"empty lines between messages are not garbage",
         kReply + "\r\n\r\n\n" + kPost,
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
        {"over the cap: declared body skipped",
         over + overBody + kReply,
         {"rejected", "reply [" + kReply + "] body 38+5"},
         0,
         100},
        {"nul bytes are data",
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\0b\0\0c"s,
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\0b\0\0c] body 38+6"s}},
        {"bare line feeds",
         "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi",
         {"reply [HTTP/1.1 200 OK\nContent-Length: 2\n\nhi] body 35+2"}},
        {"mixed line ends",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nhi",
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nhi] body 37+2"}},
        {"lower case name and blanks around the value",
         "POST /e HTTP/1.1\r\ncontent-length:   3  \r\n\r\nabc",
         {"pushed [POST /e HTTP/1.1\r\ncontent-length:   3  \r\n\r\nabc] body 43+3"}},
        {"body that looks like messages",
         "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nx\r\n\r\nPOST y\n",
         {"reply [HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nx\r\n\r\nPOST y\n] body 39+12"}},
        {"incomplete message stays pending",
         kReply + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         {"reply [" + kReply + "] body 38+5"},
         42},
        {"undecided line start stays pending",
         kReply + "PO",
         {"reply [" + kReply + "] body 38+5"},
         2},
        {"undecided line start at the close is garbage",
         kReply + "PO",
         {"reply [" + kReply + "] body 38+5", "skipped 2"},
         0,
         kCap,
         true},
        {"close inside a body drops the message",
         kReply.substr(0, 40),
         {"rejected"},
         0,
         kCap,
         true},

        // Replies that never carry a body, whatever their header says.
        {"1xx 204 304 end at their empty line",
         "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n"
         "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n" +
             kReply,
         {Msg("reply", "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n", ""),
          Msg("reply", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", ""),
          Msg("reply", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", ""),
          "reply [" + kReply + "] body 38+5"}},
        {"a bodiless reply is still held to the cap",
         "HTTP/1.1 204 No Content\r\nX-A: 1234567\r\n\r\nHTTP/1.1 204 X\r\n\r\n",
         {"rejected", Msg("reply", "HTTP/1.1 204 X\r\n\r\n", "")},
         0,
         30},
        {"a pushed POST with a status-like target keeps its body",
         "POST 204 HTTP/1.1\r\nContent-Length: 2\r\n\r\nok",
         {Msg("pushed", "POST 204 HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "ok")}},

        // Chunked bodies: kept as received, decoded beside.
        {"chunked reply then a pushed post",
         kChunkedHeader + "5\r\nhello\r\n6;name=v\r\n world\r\n0\r\n\r\n" + kPost,
         {Msg("reply", kChunkedHeader, "5\r\nhello\r\n6;name=v\r\n world\r\n0\r\n\r\n",
              " chunked [hello world]"),
          "pushed [" + kPost + "] body 53+12"}},
        {"chunked with bare line feeds, upper-case hex and a trailer",
         "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\nA \nabcdefghij\n0\nX-T: 1\n\n",
         {Msg("reply", "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\n",
              "A \nabcdefghij\n0\nX-T: 1\n\n", " chunked [abcdefghij]")}},
        {"chunk data holding line ends and start lines",
         kChunkedHeader + "9\r\n\r\nPOST /\n\r\n0\r\n\r\n",
         {Msg("reply", kChunkedHeader, "9\r\n\r\nPOST /\n\r\n0\r\n\r\n",
              " chunked [\r\nPOST /\n]")}},
        {"transfer encoding overrides content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         {Msg("reply", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
              "3\r\nabc\r\n0\r\n\r\n", " chunked [abc]")}},
        {"bad chunk size",
         kChunkedHeader + "zz\r\nhello\r\n" + kReply,
         {"rejected", "skipped 7", "reply [" + kReply + "] body 38+5"}},
        {"chunk data not followed by a line end",
         kChunkedHeader + "3\r\nabcX\r\n" + kReply,
         {"rejected", "skipped 3", "reply [" + kReply + "] body 38+5"}},
        {"chunk over the cap",
         kChunkedHeader + "64\r\n" + std::string(100, 'z') + "\r\n0\r\n\r\n" + kReply,
         {"rejected", "skipped 105", "reply [" + kReply + "] body 38+5"},
         0,
         100},
        {"close inside a chunked body drops the message",
         kChunkedHeader + "5\r\nhel",
         {"rejected"},
         0,
         kCap,
         true},

        // Chunked only when it is the last coding: otherwise the body runs until the close.
        {"chunked not last runs until the close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, deflate\r\n\r\nabc\r\nHTTP/1.1 200 "
         "OK\r\n\r\n",
         {Msg("reply", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, deflate\r\n\r\n",
              "abc\r\nHTTP/1.1 200 OK\r\n\r\n", " until-close")},
         0,
         kCap,
         true},
        {"chunkedchunked is not chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {Msg("reply", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedchunked\r\n\r\n",
              "5\r\nhello\r\n0\r\n\r\n", " until-close")},
         0,
         kCap,
         true},
        {"a body until the close stays pending while open",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         {},
         47},

        // No length at all: the body runs to the next line that starts a message, or the close.
        {"no length: body up to the next start line",
         "HTTP/1.1 200 OK\r\nServer: d\r\n\r\n<a>\r\nHTTPS x\r\nPOSTED\r\n xPOST y\r\n\r\n" + kPost,
         {Msg("reply", "HTTP/1.1 200 OK\r\nServer: d\r\n\r\n",
              "<a>\r\nHTTPS x\r\nPOSTED\r\n xPOST y\r\n\r\n", " until-next"),
          "pushed [" + kPost + "] body 53+12"}},
        {"no length: pushed post until the close",
         "POST /e HTTP/1.1\r\nHost: x\r\n\r\n<?xml?>\r\nPOS",
         {Msg("pushed", "POST /e HTTP/1.1\r\nHost: x\r\n\r\n", "<?xml?>\r\nPOS", " until-next")},
         0,
         kCap,
         true},
        {"no length: stays pending while open", "HTTP/1.1 200 OK\r\n\r\nabc\nHTTP", {}, 27},
        {"no length: body over the cap",
         "HTTP/1.1 200 OK\r\n\r\n" + std::string(150, 'z') + "\r\n" + kReply,
         {"rejected", "skipped 71", "reply [" + kReply + "] body 38+5"},
         0,
         100},
        {"no length: one byte over the cap",
         "HTTP/1.1 200 OK\r\n\r\n" + std::string(80, 'z') + "\r\n" + kReply,
         {"rejected", "skipped 1", "reply [" + kReply + "] body 38+5"},
         0,
         100},
        {"no length: a line at the cap that starts a message",
         "HTTP/1.1 200 OK\r\n\r\n" + std::string(79, 'z') + "\r\n" + kReply,
         {Msg("reply", "HTTP/1.1 200 OK\r\n\r\n", std::string(79, 'z') + "\r\n", " until-next"),
          "reply [" + kReply + "] body 38+5"},
         0,
         100},
    };
}

// Runs every case from Cases() as its own named test.
class FramerCases : public ::testing::TestWithParam<Case> {};

// Each message also says where it lies in the stream, whatever the split: Feeder checks it.
TEST_P(FramerCases, SameEventsWhateverTheSplit) {
    const Case& c = GetParam();
    const std::string& s = c.stream;
    // Finish is called only for cases whose connection closes, then any pending skip run is
    // flushed.
    const auto done = [&](Feeder& f) {
        if (c.finish) f.Finish();
        return f.Done();
    };
    {
        // Pending is checked only for the whole and byte-by-byte feeds. The split loops check
        // events only.
        Feeder f(c.cap, &s);
        f.Feed(s, 0, s.size());
        EXPECT_EQ(done(f), c.trace) << "fed whole";
        EXPECT_EQ(f.framer.Pending(), c.pending);
    }
    // Each split pattern runs twice, with and without body windows, so both ways of delivering
    // body bytes are held to the same trace.
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "body windows" : "fed only");
        {
            Feeder f(c.cap, &s, windows);
            for (std::size_t i = 0; i < s.size(); ++i) f.Feed(s, i, i + 1);
            EXPECT_EQ(done(f), c.trace) << "fed byte by byte";
            EXPECT_EQ(f.framer.Pending(), c.pending);
        }
        // Every single cut point, including 0 and the full size, where one of the two feeds is
        // empty and skipped.
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            Feeder f(c.cap, &s, windows);
            f.Feed(s, 0, cut);
            f.Feed(s, cut, s.size());
            ASSERT_EQ(done(f), c.trace) << "split at " << cut;
        }
        // Two cuts on a sparse grid, steps of 3 and 5, keep the count of runs bounded on longer
        // streams while still crossing every part of a message.
        for (std::size_t a = 1; a < s.size(); a += 3)
            for (std::size_t b = a; b < s.size(); b += 5) {
                Feeder f(c.cap, &s, windows);
                f.Feed(s, 0, a);
                f.Feed(s, a, b);
                f.Feed(s, b, s.size());
                ASSERT_EQ(done(f), c.trace) << "split at " << a << " and " << b;
            }
    }
}

// gtest parameter names may hold only letters, digits and underscores. The cast to unsigned char
// keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Streams, FramerCases, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Fills n random bytes from the given generator, so a fixed seed gives the same bodies on every
// run.
std::string RandomBytes(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& ch : s) ch = static_cast<char>(byte(rng));
    // Lines inside the body that look like starts must not confuse a framer that counts.
    for (std::size_t at = 1000; at + 30 < n; at += 40000)
        s.replace(at, 21, "\r\nHTTP/1.1 200 OK\r\n\r\n");
    return s;
}

TEST(Framer, LargeBodiesInRandomReadsComeOutOnceAndWhole) {
    // Seed 7 makes both the bodies and the read sizes repeatable.
    std::mt19937 rng(7);
    std::string stream;
    std::vector<std::string> expected;
    // Sizes of 3 MiB, 17, 0 and 200000 cover a huge body, a tiny one, an empty one and one that
    // spans several reads.
    for (std::size_t size : {3u << 20, 17u, 0u, 200000u}) {
        const std::string body = RandomBytes(size, rng);
        const std::string m =
            "POST /e HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body;
        expected.push_back(m);
        stream += m;
    }
    CMessageFramer framer;
    std::vector<std::string> got;
    // Sums the sizes of the messages from index from onward, so a message's expected offset is the
    // stream size minus what is still to come.
    const auto bytesLeft = [&](std::size_t from) {
        std::size_t n = 0;
        for (std::size_t i = from; i < expected.size(); ++i) n += expected[i].size();
        return n;
    };
    // Reads of 1 to 150000 bytes fall at random points inside headers and bodies.
    std::uniform_int_distribution<std::size_t> chunk(1, 150000);
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(chunk(rng), stream.size() - at);
        std::vector<FramerEvent> out;
        framer.Feed(stream.data() + at, n, out);
        for (auto& e : out) {
            // Any Skipped or Rejected event here means a body was misframed. Its note is printed.
            ASSERT_EQ(e.type, FramerEvent::Message) << e.note;
            EXPECT_EQ(e.msg.streamOffset, stream.size() - bytesLeft(got.size()));
            got.push_back(std::move(e.msg.bytes));
        }
        at += n;
    }
    EXPECT_EQ(framer.Pending(), 0u);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << "message " << i;
}

// Events of a stream fed in reads of each size; dropped bytes are counted, not traced.
struct Tally {
    // Bytes of each message in order. The other fields count rejections, rejected bytes and
    // skipped bytes, summed over all reads.
    std::vector<std::string> lines;
    std::size_t rejected = 0;
    std::size_t rejectedBytes = 0;
    std::size_t skippedBytes = 0;
};

// Feeds the stream in reads of step bytes, the last one shorter, and tallies the events of each
// read.
Tally FeedInReads(const std::string& stream, std::size_t step) {
    CMessageFramer framer;
    Tally t;
    std::vector<FramerEvent> out;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        out.clear();
        framer.Feed(stream.data() + at, std::min(step, stream.size() - at), out);
        for (const FramerEvent& e : out) {
            if (e.type == FramerEvent::Skipped) {
                t.skippedBytes += e.count;
            } else if (e.type == FramerEvent::Rejected) {
                ++t.rejected;
                t.rejectedBytes += e.count;
            } else {
                // A header dropped at its cap is framed again from a copy: offsets still hold.
                EXPECT_EQ(stream.compare(e.msg.streamOffset, e.msg.bytes.size(), e.msg.bytes), 0)
                    << "message at stream offset " << e.msg.streamOffset;
                t.lines.push_back(e.msg.bytes);
            }
        }
    }
    return t;
}

// Appends 99-byte "X-Pad" header lines (7 + 90 + 2) until the text is at least upTo bytes, so it
// may overshoot by up to 98.
std::string PadLines(std::string s, std::size_t upTo) {
    while (s.size() < upTo) s += "X-Pad: " + std::string(90, 'a') + "\r\n";
    return s;
}

TEST(Framer, EndlessHeaderIsDroppedAndFramingRecovers) {
    // Headers here are sized against the framer's own header limit.
    const std::size_t cap = CMessageFramer::kMaxHeaderBytes;
    // A header with no empty line: the first cap bytes are rejected, the remaining endless.size()
    // - cap bytes of padding lines are skipped, then kReply is found.
    const std::string endless = PadLines("HTTP/1.1 200 OK\r\n", cap + 5000);
    // A message that begins inside a dropped header and whose own header ends past its cap.
    const std::string junk = PadLines("POST /junk HTTP/1.1\r\n", cap - 1000);
    const std::string late = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(3000, 'a') +
                             "\r\nContent-Length: 5\r\n\r\nhello";
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> messages;
        std::size_t rejectedBytes, skippedBytes;
    } cases[] = {
        {"endless header", endless + kReply, {kReply}, cap, endless.size() - cap},
        {"message inside a dropped header", junk + late + kReply, {late, kReply}, junk.size(), 0},
    };
    for (const auto& c : cases)
        for (std::size_t step :
             {c.stream.size(), std::size_t(4000), std::size_t(777), std::size_t(1)}) {
            const Tally t = FeedInReads(c.stream, step);
            EXPECT_EQ(t.lines, c.messages) << c.name << ", reads of " << step;
            EXPECT_EQ(t.rejected, 1u) << c.name << ", reads of " << step;
            EXPECT_EQ(t.rejectedBytes, c.rejectedBytes) << c.name << ", reads of " << step;
            EXPECT_EQ(t.skippedBytes, c.skippedBytes) << c.name << ", reads of " << step;
        }
}

TEST(Framer, HostileHeaderLinesAreDroppedAHeaderAtATime) {
    // Every line may start a message and no header ever ends. Each header dropped at its cap
    // used to be framed again from its second byte, so every following line began a new, nearly
    // full header: work and notes grew with the square of the input.
    std::string hostile = "x";  // lines not aligned with the cap
    while (hostile.size() < (256u << 10)) hostile += "POST /\r\n";
    // The empty line ends the last header, short of its cap: that one is a message.
    const std::string stream = hostile + "\r\n" + kReply;
    // The whole stream, 100 KiB reads and 777-byte reads must give the same two messages.
    for (std::size_t step : {stream.size(), std::size_t(102400), std::size_t(777)}) {
        const Tally t = FeedInReads(stream, step);
        ASSERT_EQ(t.lines.size(), 2u) << "reads of " << step;
        // The first message is the last header, which is ended by the empty line before it reaches
        // the cap.
        EXPECT_EQ(t.lines[0].rfind("POST /\r\n", 0), 0u);
        EXPECT_EQ(t.lines[1], kReply);
        // Each dropped header covers all but its last line of the cap.
        EXPECT_LE(t.rejected, hostile.size() / (CMessageFramer::kMaxHeaderBytes - 8))
            << "reads of " << step;
        // Every hostile byte plus the "\r\n" after them is rejected, skipped or part of the first
        // message, each byte counted once.
        EXPECT_EQ(t.rejectedBytes + t.skippedBytes + t.lines[0].size(), hostile.size() + 2)
            << "reads of " << step;
    }
}

TEST(Framer, ResetForgetsAHalfMessage) {
    CMessageFramer framer;
    std::vector<FramerEvent> out;
    // 20 bytes end inside kReply's 38-byte header, so all 20 are held.
    framer.Feed(kReply.data(), 20, out);
    EXPECT_EQ(framer.Pending(), 20u);
    framer.Reset();
    EXPECT_EQ(framer.Pending(), 0u);
    // After Reset the held bytes are gone, and kPost frames alone with its offset counted from
    // zero.
    framer.Feed(kPost.data(), kPost.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].msg.bytes, kPost);
    EXPECT_EQ(out[0].msg.streamOffset, 0u) << "a new stream";
}

// A message dropped for its size takes its body with it: the note's count says so, or a flood of
// 60 MB messages reads as a few hundred bytes.
TEST(Framer, AMessageOverTheCapIsCountedWithTheBodyItDrops) {
    // The header is 44 bytes (20 + 22 + 2). With a cap of 1000, the one rejection must count 44 +
    // 5000 = 5044 bytes for every read size, with no separate skip event.
    const std::string head = "POST /big HTTP/1.1\r\nContent-Length: 5000\r\n\r\n";
    const std::string stream = head + std::string(5000, 'x') + kReply;
    for (std::size_t step : {stream.size(), std::size_t(1000), std::size_t(7)}) {
        CMessageFramer framer(1000);
        std::vector<FramerEvent> out, all;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            out.clear();
            framer.Feed(stream.data() + at, std::min(step, stream.size() - at), out);
            for (auto& e : out) all.push_back(std::move(e));
        }
        ASSERT_EQ(all.size(), 2u) << "reads of " << step;
        EXPECT_EQ(all[0].type, FramerEvent::Rejected);
        EXPECT_EQ(all[0].count, head.size() + 5000) << "reads of " << step;
        EXPECT_EQ(all[1].msg.bytes, kReply);
    }
}

// Past the hold limit a body framed by its length is counted, not held: the message comes out
// with its header, its size and its place, for a reader that keeps the body elsewhere.
TEST(Framer, ABodyOverTheHoldLimitIsCountedNotHeld) {
    // A 44-byte header declaring 300000 bytes, well past the 65536 hold limit set below.
    const std::string big = "POST /e HTTP/1.1\r\nContent-Length: 300000\r\n\r\n";
    const std::string stream = kReply + big + std::string(300000, 'b') + kPost;
    for (std::size_t step : {stream.size(), std::size_t(65536), std::size_t(777)}) {
        CMessageFramer framer;
        framer.SetHoldLimit(65536);
        std::vector<FramerEvent> out, all;
        std::size_t mostHeld = 0;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            out.clear();
            // At no point in this stream is a window offered: a body over the hold limit is not
            // held, and the other bodies are not requested through windows.
            const std::span<char> window = framer.BodyWindow(step);
            EXPECT_TRUE(window.empty()) << "nothing to read into";
            framer.Feed(stream.data() + at, std::min(step, stream.size() - at), out);
            mostHeld = std::max(mostHeld, framer.Pending());
            for (auto& e : out) all.push_back(std::move(e));
        }
        ASSERT_EQ(all.size(), 3u) << "reads of " << step;
        EXPECT_EQ(all[0].msg.bytes, kReply);
        // kReply's body is held in its bytes, so bodyInLog stays false.
        EXPECT_FALSE(all[0].msg.bodyInLog);
        const FramedMessage& m = all[1].msg;
        EXPECT_TRUE(m.bodyInLog);
        EXPECT_EQ(m.bytes, big);
        EXPECT_EQ(m.contentLength, 300000u);
        // bytes holds only the header, but Size counts the header plus the counted body, so the
        // next offset stays right.
        EXPECT_EQ(m.Size(), big.size() + 300000);
        EXPECT_EQ(m.streamOffset, kReply.size());
        EXPECT_EQ(all[2].msg.bytes, kPost);
        EXPECT_EQ(all[2].msg.streamOffset, kReply.size() + m.Size());
        // At most one read, or the big header while it waits for its end, is ever held.
        EXPECT_LE(mostHeld, std::max<std::size_t>(step, big.size())) << "reads of " << step;
    }
}

// Framed by chunks or by the next start line or the close, a body is not known to be large until
// it is: once past the hold limit it is counted, not held, and the message comes out with its
// header, its size and its place; what follows is framed as ever.
TEST(Framer, ABodyOfUnknownLengthPastTheHoldLimitIsCountedNotHeld) {
    constexpr std::size_t kLimit = 1000;
    std::string chunks, lines;
    // Fifty chunks of 0x64 = 100 bytes, each 106 bytes on the wire, plus a 19-byte last chunk and
    // trailer: 5319 bytes, far past the 1000-byte limit.
    for (int i = 0; i < 50; ++i) chunks += "64\r\n" + std::string(100, 'c') + "\r\n";
    chunks += "0\r\nX-Trailer: t\r\n\r\n";
    // "POSTman line" and "HTTPS is not a start" begin like start lines but are not, so the body
    // runs on for 3500 bytes.
    for (int i = 0; i < 200; ++i) lines += i % 2 ? "POSTman line\r\n" : "HTTPS is not a start\n";
    const std::string noLength = "POST /e HTTP/1.1\r\n\r\n";
    const std::string other = "POST /e HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n";
    struct Row {
        const char* name;
        std::string header, body, after;
        bool finish;
    };
    // The chunked body ends at its last chunk, the length-less body at kPost's start line, and the
    // gzip body at the close.
    const Row rows[] = {
        {"chunked", kChunkedHeader, chunks, kPost, false},
        {"to the next start line", noLength, lines, kPost, false},
        {"to the close", other, lines, "", true},
    };
    for (const Row& r : rows) {
        const std::string stream = kReply + r.header + r.body + r.after;
        for (std::size_t step : {stream.size(), std::size_t(777), std::size_t(1)}) {
            SCOPED_TRACE(std::string(r.name) + ", reads of " + std::to_string(step));
            CMessageFramer framer;
            framer.SetHoldLimit(kLimit);
            std::vector<FramerEvent> out, all;
            std::size_t mostHeld = 0;
            for (std::size_t at = 0; at < stream.size(); at += step) {
                out.clear();
                framer.Feed(stream.data() + at, std::min(step, stream.size() - at), out);
                mostHeld = std::max(mostHeld, framer.Pending());
                for (auto& e : out) all.push_back(std::move(e));
            }
            out.clear();
            if (r.finish) framer.Finish(out);
            for (auto& e : out) all.push_back(std::move(e));
            // A reply, the big message, and kPost when it follows.
            ASSERT_EQ(all.size(), r.after.empty() ? 2u : 3u);
            EXPECT_FALSE(all[0].msg.bodyInLog);
            const FramedMessage& m = all[1].msg;
            EXPECT_EQ(all[1].type, FramerEvent::Message);
            EXPECT_TRUE(m.bodyInLog);
            EXPECT_EQ(m.bytes, r.header);
            // contentLength counts the body bytes passed over, while Body() is empty because none
            // were kept.
            EXPECT_EQ(m.contentLength, r.body.size());
            EXPECT_EQ(m.streamOffset, kReply.size());
            EXPECT_TRUE(m.Body().empty());
            if (!r.after.empty()) {
                EXPECT_EQ(all[2].msg.bytes, r.after);
                EXPECT_EQ(all[2].msg.streamOffset, kReply.size() + m.Size());
            }
            // The framer may hold one read, or the limit plus a header, but never the whole body.
            EXPECT_LE(mostHeld, std::max(step, kLimit + r.header.size()));
        }
    }
}

}  // namespace
