// The receive path driven by hand, as an event loop that owns the socket drives it: reads go
// wherever ReadWindow says, in pieces of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "longconn/ReceiveStream.h"
#include "tests/FileMode.h"
#include "tests/TestDir.h"

namespace {

using namespace std::string_literals;

// Records every sink callback for later checks. `terminated` stays true only while every smart
// event so far had a '\0' at body[length], just past its last byte.
struct Sink : ILongConnectionSink {
    void OnMessage(const FramedMessage& message) override { messages.push_back(message); }
    void OnSmartEvent(const char* body, std::size_t length) override {
        smartEvents.emplace_back(body, length);
        terminated = terminated && body[length] == '\0';
    }
    void OnNote(const std::string& note) override { notes.push_back(note); }
    void OnClosedByDevice() override { ++closed; }

    std::vector<FramedMessage> messages;
    std::vector<std::string> smartEvents;
    std::vector<std::string> notes;
    bool terminated = true;
    int closed = 0;
};

// Builds a device-pushed POST whose Content-Length is the body's byte count, so the end of the
// message is known from the header alone.
std::string Pushed(const std::string& body) {
    return "POST /SendAlarmStatus HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Makes n pseudo-random bytes, NULs and CR/LF among them, fixed by the seed so every case and
// every run sees the same stream.
std::string BigBody(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string body(n, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    return body;
}

// Reads of at most `piece` bytes (0: as much as the window takes) of data into the stream.
void Feed(CReceiveStream& stream, std::span<char> scratch, const std::string& data,
          std::size_t piece, unsigned seed = 1) {
    // The fixed seed repeats the same cut points on every run. Each read takes the smallest of the
    // window, the rest of the data and, when piece > 0, a random 1..piece bytes. For example,
    // piece 777 against a 4096-byte window gives reads of 1 to 777 bytes.
    std::mt19937 rng(seed);
    for (std::size_t at = 0; at < data.size();) {
        const std::span<char> window = stream.ReadWindow(scratch);
        // An empty window would let the loop spin forever. The assertion returns from Feed
        // instead.
        ASSERT_FALSE(window.empty());
        std::size_t n = std::min(window.size(), data.size() - at);
        if (piece > 0) n = std::min<std::size_t>(n, 1 + rng() % piece);
        std::memcpy(window.data(), data.data() + at, n);
        // Each ReadWindow is paired with one Received(n), telling the stream how much of that
        // window was filled.
        stream.Received(n);
        at += n;
    }
}

std::string Reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The stream must pick the CDATA address out of this reply and report it through ServerAddress().
const std::string kAddressReply =
    Reply("<serverAddress><![CDATA[10.1.2.3:80]]></serverAddress>\r\n");
// Chunked reply with chunks of 4 and 5 bytes, the second with an extension. They decode to
// "wikipedia", followed by the zero-size last chunk and an empty trailer.
const std::string kChunked =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n";

TEST(ReceiveStream, EveryByteIsLoggedAndEveryMessagePlacedHoweverReadsAreCut) {
    const std::string big = Pushed(BigBody(300 * 1000, 5));
    // The leading "\0 garbage\n" needs the s suffix, since a plain literal would end at the NUL.
    // Seven messages follow: address reply, "alarm", big, chunked, 25000-byte push, 204, big
    // again. That is why messages[2] is big and messages[3] is the chunked one.
    const std::string stream = "\0 garbage\n"s + kAddressReply + Pushed("alarm") + big + kChunked +
                               Pushed(BigBody(25000, 6)) + "HTTP/1.1 204 No Content\r\n\r\n" + big;
    // Scratch sizes and read caps vary, so message and header boundaries fall at different places
    // relative to the reads.
    const struct {
        const char* name;
        std::size_t scratch;
        std::size_t piece;
    } cases[] = {
        {"whole windows", 65536, 0}, {"single bytes", 65536, 1},  {"odd splits", 4096, 777},
        {"tiny scratch", 7, 0},      {"large reads", 1 << 20, 0}, {"random up to 64K", 512, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case makes the log start empty, so logOffset values count from
        // this case's first byte.
        TestDir dir;
        const std::string log = dir / "ApiLog.txt";
        Sink sink;
        std::vector<char> scratch(c.scratch);
        {
            // The inner scope ends rs before the log is read back, as the other tests do with
            // CloseLog.
            CReceiveStream rs(log, &sink);
            rs.Begin();
            Feed(rs, scratch, stream, c.piece);
            // End(false) reports our own close, so OnClosedByDevice must not fire (checked at the
            // bottom).
            rs.End(false);
            // The count includes the leading garbage bytes, not only framed messages.
            EXPECT_EQ(rs.BytesReceived(), stream.size());
            EXPECT_EQ(rs.ServerAddress(), "10.1.2.3:80");
        }
        const std::string logged = TestDir::Read(log);
        // EXPECT_TRUE with a size printed instead of EXPECT_EQ, which would dump megabytes on
        // failure.
        EXPECT_TRUE(logged == stream) << "log of " << logged.size() << " bytes";
        ASSERT_EQ(sink.messages.size(), 7u);
        // Each message's logOffset must point at its exact bytes inside the log.
        for (const FramedMessage& m : sink.messages)
            EXPECT_TRUE(logged.compare(m.logOffset, m.bytes.size(), m.bytes) == 0)
                << "message at " << m.logOffset;
        EXPECT_TRUE(sink.messages[2].bytes == big);
        EXPECT_EQ(sink.messages[3].decoded, "wikipedia");
        ASSERT_EQ(sink.smartEvents.size(), 3u);
        // The first smart event is the body of the first big push, i.e. its last 300000 bytes.
        EXPECT_TRUE(sink.smartEvents[0] == big.substr(big.size() - 300 * 1000));
        EXPECT_TRUE(sink.terminated);
        // The garbage in front, said at once, and what followed it merged into one line.
        ASSERT_FALSE(sink.notes.empty());
        EXPECT_NE(sink.notes[0].find("began no message"), std::string::npos);
        EXPECT_LE(sink.notes.size(), 2u);
        EXPECT_EQ(sink.closed, 0);
    }
}

// The noLength reply has no Content-Length, so only the close can end it. The cutShort reply
// declares 100 bytes but delivers 9, so End yields a note instead of a message.
TEST(ReceiveStream, EndFinishesAMessageThatRunsUntilTheCloseAndReportsTheClose) {
    const std::string noLength = "HTTP/1.1 200 OK\r\n\r\n<a>runs to the close</a>";
    const std::string cutShort = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
    const struct {
        const char* name;
        std::string data;
        bool byDevice;
        std::size_t messages;
        std::size_t notes;
    } cases[] = {
        {"device closed", noLength, true, 1, 0},
        {"we closed", noLength, false, 1, 0},
        {"body cut short", cutShort, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        Sink sink;
        // A 16-byte scratch and reads of at most 5 bytes spread the header over many windows.
        std::vector<char> scratch(16);
        CReceiveStream rs(dir / "ApiLog.txt", &sink);
        rs.Begin();
        Feed(rs, scratch, c.data, 5);
        EXPECT_TRUE(sink.messages.empty()) << "nothing says the message is over before the end";
        rs.End(c.byDevice);
        ASSERT_EQ(sink.messages.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(sink.messages[0].bytes, c.data);
        }
        EXPECT_EQ(sink.notes.size(), c.notes);
        // OnClosedByDevice fires exactly when End is passed true.
        EXPECT_EQ(sink.closed, c.byDevice ? 1 : 0);
    }
}

// Both streams write into the same scratch buffer, so anything either kept pointing into it would
// be overwritten by the other's next read.
TEST(ReceiveStream, StreamsSharingOneScratchKeepTheirOwnMessagesAndLogs) {
    TestDir dir;
    const std::string a = kAddressReply + Pushed(BigBody(40000, 1)) + Pushed("alarm a");
    const std::string b = Pushed("alarm b") + Pushed(BigBody(90000, 2)) + kChunked;
    Sink sinkA, sinkB;
    CReceiveStream first(dir / "a.txt", &sinkA), second(dir / "b.txt", &sinkB);
    first.Begin();
    second.Begin();
    std::vector<char> scratch(1000);
    // Turns of one read each, so that each read lands in the scratch the other just used.
    std::size_t atA = 0, atB = 0;
    while (atA < a.size() || atB < b.size()) {
        for (auto [rs, data, at] : {std::tuple(&first, &a, &atA), std::tuple(&second, &b, &atB)}) {
            if (*at == data->size()) continue;
            const std::span<char> window = rs->ReadWindow(scratch);
            // Reads are capped at 3001 bytes as well as by the window, so big bodies take several
            // turns.
            const std::size_t n = std::min({window.size(), data->size() - *at, std::size_t{3001}});
            std::memcpy(window.data(), data->data() + *at, n);
            rs->Received(n);
            *at += n;
        }
    }
    first.End(true);
    second.End(true);
    // Logs are closed before being read back so their whole contents are on disk.
    first.CloseLog();
    second.CloseLog();
    EXPECT_TRUE(TestDir::Read(dir / "a.txt") == a);
    EXPECT_TRUE(TestDir::Read(dir / "b.txt") == b);
    ASSERT_EQ(sinkA.messages.size(), 3u);
    ASSERT_EQ(sinkB.messages.size(), 3u);
    EXPECT_EQ(sinkA.messages[2].bytes, Pushed("alarm a"));
    EXPECT_EQ(sinkB.messages[0].bytes, Pushed("alarm b"));
    EXPECT_EQ(sinkB.messages[2].decoded, "wikipedia");
    EXPECT_EQ(first.ServerAddress(), "10.1.2.3:80");
    // Only stream a received the address reply, so b knows no address.
    EXPECT_EQ(second.ServerAddress(), "");
    EXPECT_EQ(sinkA.closed + sinkB.closed, 2);
}

TEST(ReceiveStream, ALaterStreamGoesAfterTheFirstInTheLog) {
    TestDir dir;
    const std::string log = dir / "ApiLog.txt";
    // Seeds the log with a previous run's content, which Begin is expected to move to
    // ApiLog.1.txt.
    std::ofstream(log, std::ios::binary) << "previous run";
    Sink sink;
    std::vector<char> scratch(64);
    CReceiveStream rs(log, &sink);
    // A stream cut inside a message: the next one starts framing afresh.
    const std::string first = Pushed("one") + "POST /x HTTP/1.1\r\nContent-Le";
    rs.Begin();
    Feed(rs, scratch, first, 0);
    rs.End(true);
    // Begin on the same object again. Its log continues after the first stream's bytes, and the
    // half header "POST /x ... Content-Le" is not glued onto "two".
    rs.Begin();
    Feed(rs, scratch, Pushed("two"), 3);
    rs.End(false);
    rs.CloseLog();
    EXPECT_EQ(TestDir::Read(dir / "ApiLog.1.txt"), "previous run");
    EXPECT_EQ(TestDir::Read(log), first + Pushed("two"));
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].logOffset, 0u);
    // Offsets count across both streams of one object: the second message starts right after the
    // whole first stream.
    EXPECT_EQ(sink.messages[1].logOffset, first.size());
    EXPECT_EQ(sink.messages[1].bytes, Pushed("two"));
}

TEST(ReceiveStream, TheLogIsTheOwnersAloneWhateverWasThereBefore) {
    // With umask 022 a plain new file would be 0644, so the 0600 expectation shows the stream sets
    // the mode itself.
    const ScopedUmask usual(022);
    const struct {
        const char* name;
        bool logBefore;  // an ApiLog.txt of mode 0644 ...
        bool empty;      // ... with nothing in it
        bool olderIsFolder;
        int olderMode;  // ApiLog.1.txt afterwards; -1: none
    } cases[] = {
        {"no log before", false, false, false, -1},
        {"a previous run's log keeps its mode as ApiLog.1.txt", true, false, false, 0644},
        {"an empty log is written again", true, true, false, -1},
        {"a log that cannot be kept is appended to", true, false, true, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const std::string log = dir / "ApiLog.txt";
        if (c.logBefore) {
            dir.Write("ApiLog.txt", c.empty ? "" : "previous run");
            ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
        }
        // A non-empty folder named ApiLog.1.txt makes the rotation rename fail. The 0755 expected
        // in that case is the folder's own mode.
        if (c.olderIsFolder) dir.Write("ApiLog.1.txt/x", "x");  // a rename cannot replace it
        Sink sink;
        std::vector<char> scratch(64);
        CReceiveStream rs(log, &sink);
        rs.Begin();
        Feed(rs, scratch, Pushed("one"), 0);
        rs.End(false);
        rs.CloseLog();
        EXPECT_EQ(ModeOf(log), 0600);
        EXPECT_EQ(ModeOf(dir / "ApiLog.1.txt"), c.olderMode);
        ASSERT_EQ(sink.messages.size(), 1u);
        // Reading from logOffset rather than 0 covers the appended case, where the old run's text
        // comes first.
        EXPECT_EQ(TestDir::Read(log).substr(sink.messages[0].logOffset), Pushed("one"));
    }
}

}  // namespace
