/*
 * Tests the message history: rows appended from any thread and read back by index, a spool file
 * beside the log holding masked copies of the bytes that were sent, reading a row's bytes back
 * from the log or spool by offset and length, and JSON-lines export. The free functions
 * MaskCredentials and MaskRequest are checked case by case against exact expected text. For
 * received rows, a local long-port server simulator pushes bytes to a CLongConnection whose sink
 * appends rows that point into the connection's log, and each row must read back exactly what was
 * pushed. Each HistoryTest gets a fresh temporary directory and its own history.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Printer.h"
#include "devicesim/LongPortServer.h"
#include "history/MessageHistory.h"
#include "longconn/LongConnection.h"
#include "tests/FileMode.h"
#include "tests/TestDir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using history::CMessageHistory;
using history::Connection;
using history::Direction;
using history::HistoryRecord;
using history::Kind;
using history::Store;

// Truncates the clock to whole milliseconds before returning it as HistoryRecord::TimePoint, so a
// time set here can be compared with == against what a row gives back.
HistoryRecord::TimePoint Now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

// Members are initialised in declaration order: logPath needs dir, and history needs logPath, so
// reordering them would read a member that is not yet built.
class HistoryTest : public ::testing::Test {
protected:
    TestDir dir;
    std::string logPath = dir / "ApiLog.txt";
    CMessageHistory history{logPath, CMessageHistory::SpoolPathBeside(logPath)};
};

TEST_F(HistoryTest, SpoolLiesBesideTheLog) {
    // Only the file name changes: ApiLog.txt becomes ApiSpool.bin in the same directory, and a
    // bare name gets no directory added.
    EXPECT_EQ(CMessageHistory::SpoolPathBeside(logPath), dir / "ApiSpool.bin");
    EXPECT_EQ(CMessageHistory::SpoolPathBeside("ApiLog.txt"), "ApiSpool.bin");
}

TEST_F(HistoryTest, RowsFromTwoThreadsKeepEachThreadsOrderWhileTheUiReads) {
    // Enough rows that the reader thread overlaps both writers for a while.
    constexpr std::size_t kPerThread = 5000;
    const auto writer = [&](const std::string& path) {
        for (std::size_t i = 0; i < kPerThread; ++i) {
            HistoryRecord r;
            r.time = Now();
            r.kind = Kind::Pushed;
            r.path = path;
            // size carries each thread's own sequence number, 0 to 4999, so the final pass can
            // tell whether a thread's rows stayed in order.
            r.size = i;
            history.Append(r);
        }
    };
    std::atomic<bool> done{false};
    std::size_t seenCount = 0;
    bool countShrank = false;
    bool lastRowMissing = false;
    // Polls the way a UI would. Count must never go down, and the row just below any count it
    // reports must already be readable.
    std::thread reader([&] {
        while (!done.load()) {
            const std::size_t n = history.Count();
            // Only the reader touches these three until reader.join(), so the checks after the
            // join see its final values.
            countShrank = countShrank || n < seenCount;
            seenCount = n;
            lastRowMissing = lastRowMissing || (n > 0 && !history.Row(n - 1));
        }
    });
    std::thread a(writer, "/A");
    std::thread b(writer, "/B");
    a.join();
    b.join();
    done.store(true);
    reader.join();
    EXPECT_FALSE(countShrank);
    EXPECT_FALSE(lastRowMissing);

    ASSERT_EQ(history.Count(), 2 * kPerThread);
    // next[0] counts rows from "/A" and next[1] rows from "/B"; the bool comparison below picks
    // the slot.
    std::size_t next[2] = {0, 0};
    for (std::size_t i = 0; i < history.Count(); ++i) {
        const auto r = history.Row(i);
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->path == "/A" || r->path == "/B") << r->path;
        // Rows /A 0, /B 0, /A 1 leave next at {2, 1}. A row out of its thread's order fails on
        // size.
        std::size_t& expected = next[r->path == "/B"];
        ASSERT_EQ(r->size, expected) << "row " << i;
        ++expected;
    }
    // An index past the end gives an empty optional rather than a row.
    EXPECT_FALSE(history.Row(2 * kPerThread).has_value());
}

TEST_F(HistoryTest, RowsGiveBackWhatWasAppended) {
    HistoryRecord smart;
    smart.time = Now();
    smart.kind = Kind::SmartEvent;
    smart.path = "/SendAlarmStatus";
    smart.smartType = "VFD";
    // 5u << 20 is 5242880, a size larger than a few small messages.
    smart.size = 5u << 20;
    smart.pictures = 3;
    smart.store = Store::Log;
    // 1u << 31 is 2147483648, so this round trip passes only if offset keeps values past the
    // signed 32-bit range.
    smart.offset = 1u << 31;
    smart.length = 5u << 20;
    HistoryRecord note;
    note.time = Now();
    note.kind = Kind::Note;
    note.note = "Dropped 3 received bytes that began no message.";
    HistoryRecord reply;
    // reply leaves time, direction and the other fields at their defaults, which must come back
    // unchanged too.
    reply.kind = Kind::Reply;
    reply.connection = Connection::Short;
    reply.status = 401;
    reply.path = "/SendAlarmStatus";  // kept once, used twice
    for (const HistoryRecord& r : {smart, note, reply}) history.Append(r);
    // Compares every field except pictureFiles, which the next test reads through PictureFiles.
    const auto same = [](const HistoryRecord& a, const HistoryRecord& b) {
        return a.time == b.time && a.direction == b.direction && a.connection == b.connection &&
               a.kind == b.kind && a.status == b.status && a.path == b.path &&
               a.smartType == b.smartType && a.note == b.note && a.size == b.size &&
               a.pictures == b.pictures && a.store == b.store && a.offset == b.offset &&
               a.length == b.length;
    };
    EXPECT_TRUE(same(*history.Row(0), smart));
    EXPECT_TRUE(same(*history.Row(1), note));
    EXPECT_TRUE(same(*history.Row(2), reply));
}

TEST_F(HistoryTest, PictureFilesStayWithTheirRowUntilCleared) {
    HistoryRecord smart;
    smart.kind = Kind::SmartEvent;
    smart.pictures = 2;
    smart.pictureFiles = {"pic/VFD/a_src__id1.jpg", "pic/VFD/a_target__id1.jpg"};
    HistoryRecord note;
    // A note goes first so the smart event sits at index 1. A picture list stuck to index 0 would
    // then show up.
    history.Append(note);
    history.Append(smart);
    history.Append(note);
    EXPECT_TRUE(history.PictureFiles(0).empty());
    EXPECT_EQ(history.PictureFiles(1), smart.pictureFiles);
    EXPECT_TRUE(history.PictureFiles(2).empty());

    // Clear empties the rows and the picture lists kept for their indexes.
    history.Clear();
    EXPECT_EQ(history.Count(), 0u);
    EXPECT_FALSE(history.Row(0));
    // A row that takes an index a cleared smart event had does not inherit its pictures.
    history.Append(note);
    history.Append(note);
    // Index 1 belonged to the cleared smart event.
    EXPECT_TRUE(history.PictureFiles(1).empty());
    // The note appended here has an empty note, so its row gives "" back.
    EXPECT_EQ(history.Row(1)->note, "");
}

// Each Authorization or Proxy-Authorization header, whatever its case, keeps its name, blanks and
// scheme, and the rest of its value becomes eight asterisks. CRLF and bare LF line ends both work.
// Header names that only contain the word, and text in the body, stay as they are.
TEST(MaskCredentials, HidesEveryCredentialAndNothingElse) {
    const std::string body = "<a>Authorization: Basic stays in a body</a>";
    const struct {
        const char* name;
        std::string request;
        std::string masked;
    } cases[] = {
        {"basic",
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWUkaM59x0YpbvG0\r\n\r\n" + body,
         "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic ********\r\n\r\n" + body},
        {"digest, name in lower case, bare line feeds",
         "POST /x HTTP/1.1\nauthorization: Digest username=\"admin\", realm=\"r\", "
         "response=\"6629fae49393a05397450978507c4ef1\"\nContent-Length: 3\n\nabc",
         "POST /x HTTP/1.1\nauthorization: Digest ********\nContent-Length: 3\n\nabc"},
        {"any case, blanks kept as they were",
         "GET / HTTP/1.1\r\nAUTHORIZATION:\tBearer abc.def\r\n\r\n",
         "GET / HTTP/1.1\r\nAUTHORIZATION:\tBearer ********\r\n\r\n"},
        {"a proxy's credentials too", "GET / HTTP/1.1\r\nProxy-Authorization: Basic cDpx\r\n\r\n",
         "GET / HTTP/1.1\r\nProxy-Authorization: Basic ********\r\n\r\n"},
        {"a value without a scheme is all secret", "GET / HTTP/1.1\r\nAuthorization: token\r\n",
         "GET / HTTP/1.1\r\nAuthorization: ********\r\n"},
        {"nothing to mask", "GET / HTTP/1.1\r\nX-Authorization-Hint: Basic\r\n\r\n" + body,
         "GET / HTTP/1.1\r\nX-Authorization-Hint: Basic\r\n\r\n" + body},
    };
    // SCOPED_TRACE labels any failure with the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history::MaskCredentials(c.request), c.masked);
    }
}

TEST_F(HistoryTest, SentRowsReadBackTheirMaskedBytesFromTheSpool) {
    // The s suffix keeps the NUL inside the body; a plain literal would end the string there. The
    // body "\0x\ny" is the 4 bytes Content-Length states.
    const std::string first =
        "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic YWUkaM59x0YpbvG0\r\n"
        "Content-Length: 4\r\n\r\n\0x\ny"s;
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // AppendSpool gives the offset and length of the stored bytes. The second message starts where
    // the first one's stored length ends.
    const auto p1 = history.AppendSpool(first);
    const auto p2 = history.AppendSpool(second);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p2->offset, p1->length);
    for (const auto& [place, kind, size] : {std::tuple(*p1, Kind::Request, first.size()),
                                            std::tuple(*p2, Kind::Reply, second.size())}) {
        HistoryRecord r;
        r.kind = kind;
        r.direction = kind == Kind::Request ? Direction::Sent : Direction::Received;
        r.connection = Connection::Short;
        // size is the byte count sent, while length is the masked bytes in the spool; for the
        // first request they differ.
        r.size = size;
        r.store = Store::Spool;
        r.offset = place.offset;
        r.length = place.length;
        history.Append(r);
    }
    // ReadBytes gives back the masked text, so the masking happens before the bytes reach the
    // spool.
    EXPECT_EQ(history.ReadBytes(0), history::MaskCredentials(first));
    EXPECT_EQ(history.ReadBytes(1), second);
    const std::string spool = TestDir::Read(CMessageHistory::SpoolPathBeside(logPath));
    EXPECT_EQ(spool.find("YWUkaM59x0YpbvG0"), std::string::npos) << "no password on disk";

    std::ostringstream exported;
    // A null selection exports every row. true adds the message text, so the masked header must
    // appear and the credential must not.
    history.ExportJsonLines(exported, nullptr, true);
    EXPECT_EQ(exported.str().find("YWUkaM59x0YpbvG0"), std::string::npos) << "nor in an export";
    EXPECT_NE(exported.str().find("Basic ********"), std::string::npos);
}

// Only request bytes are masked; a reply, whose first line starts with HTTP/, is kept as it came.
// In a ModifyPassword request with any path prefix or query, the text of password and oldPassword
// elements becomes eight asterisks, whatever their prefix or case, in CDATA or plain, with
// surrounding blanks kept. In any request, an element whose whole text equals a given secret is
// masked. An element holding a secret inside longer text, a number that only contains it, an empty
// or self-closing element, and an element with child elements are left alone.
TEST(MaskRequest, HidesThePasswordsABodyCarries) {
    const std::vector<std::string> secrets = {"580297", "NTgwMjk3"};
    const std::string modify = "POST /ModifyPassword HTTP/1.1\r\nContent-Length: 99\r\n\r\n";
    const struct {
        const char* name;
        std::string request;
        std::string masked;
    } cases[] = {
        {"the built-in ModifyPassword",
         modify + "<oldPassword><![CDATA[NTgwMjk3]]></oldPassword>\r\n\t\t<password><![CDATA[" +
             "NTgwMjk3]]></password>",
         modify + "<oldPassword><![CDATA[********]]></oldPassword>\r\n\t\t<password><![CDATA[" +
             "********]]></password>"},
        {"a new password typed into the pane, any prefix, case or layout",
         "POST /API/ModifyPassword?x=1 HTTP/1.1\n\n<ns:password>\r\n bmV3 \r\n</ns:password>"
         "<OldPassword>\n<![CDATA[c2VjcmV0]]></OldPassword>",
         "POST /API/ModifyPassword?x=1 HTTP/1.1\n\n<ns:password>\r\n ******** \r\n</ns:password>"
         "<OldPassword>\n<![CDATA[********]]></OldPassword>"},
        {"the password or its Base64 as the text of any request's element",
         "POST /SetX HTTP/1.1\r\n\r\n<a><k a=\"1\"><![CDATA[NTgwMjk3]]></k><pin>580297</pin>"
         "<id>5802970</id><b>x 580297</b></a>",
         "POST /SetX HTTP/1.1\r\n\r\n<a><k a=\"1\"><![CDATA[********]]></k><pin>********</pin>"
         "<id>5802970</id><b>x 580297</b></a>"},
        {"another request's password fields are its own",
         "POST /SetNetPppoeConfig HTTP/1.1\r\n\r\n<password>pppoe</password>",
         "POST /SetNetPppoeConfig HTTP/1.1\r\n\r\n<password>pppoe</password>"},
        {"a reply is kept as the device sent it",
         "HTTP/1.1 200 OK\r\n\r\n<password>NTgwMjk3</password>",
         "HTTP/1.1 200 OK\r\n\r\n<password>NTgwMjk3</password>"},
        {"fields without text of their own",
         modify +
             "<password/><oldPassword><![CDATA[]]></oldPassword><password> <x>1</x></password>",
         modify +
             "<password/><oldPassword><![CDATA[]]></oldPassword><password> <x>1</x></password>"},
        {"the Authorization value too",
         "POST /ModifyPassword HTTP/1.1\r\nAuthorization: Basic YWRtaW46NTgwMjk3\r\n\r\n",
         "POST /ModifyPassword HTTP/1.1\r\nAuthorization: Basic ********\r\n\r\n"},
    };
    // secrets holds the two values whose element text is masked, each checked as a whole string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history::MaskRequest(c.request, secrets), c.masked);
    }
}

TEST_F(HistoryTest, NoPasswordOfAModifyPasswordReachesTheSpoolOrAnExport) {
    const std::string body =
        "<config>\r\n\t<userPassword>\r\n\t\t<oldPassword><![CDATA[NTgwMjk3]]></oldPassword>"
        "\r\n\t\t<password><![CDATA[bmV3cGFzcw==]]></password>\r\n\t</userPassword>\r\n</config>";
    const std::string requests[] = {
        "POST /ModifyPassword HTTP/1.1\r\nAuthorization: Basic YWRtaW46NTgwMjk3\r\n"
        "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        // The password the console filled into a request of the user's own.
        "POST /SetUserConfig HTTP/1.1\r\n\r\n<user><secret>580297</secret></user>",
    };
    // AddSecret registers a value to mask in later spool writes; only this masks the SetUserConfig
    // request's secret element.
    history.AddSecret("580297");
    for (const std::string& request : requests) {
        const auto place = history.AppendSpool(request);
        ASSERT_TRUE(place);
        HistoryRecord r;
        r.kind = Kind::Request;
        r.direction = Direction::Sent;
        r.connection = Connection::Short;
        r.size = request.size();
        r.store = Store::Spool;
        r.offset = place->offset;
        r.length = place->length;
        history.Append(r);
    }
    std::ostringstream exported;
    history.ExportJsonLines(exported, nullptr, true);
    const std::string spool = TestDir::Read(CMessageHistory::SpoolPathBeside(logPath));
    // All three values must be absent from the spool file on disk and from the export with text.
    for (const char* secret : {"NTgwMjk3", "bmV3cGFzcw==", "580297"}) {
        EXPECT_EQ(spool.find(secret), std::string::npos) << secret;
        EXPECT_EQ(exported.str().find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(history.ReadBytes(0)->find("<oldPassword><![CDATA[********]]></oldPassword>"),
              std::string::npos);
    // The row's size counts the unmasked request, even though its stored length differs.
    EXPECT_EQ(history.Row(0)->size, requests[0].size()) << "the row tells the bytes sent";
}

TEST(HistorySpool, IsTheOwnersAloneAndKeepsThePreviousRun) {
    // With umask 022 a new file would get 0644, so a spool at 0600 shows the history narrows the
    // mode itself.
    const ScopedUmask usual(022);
    const std::string request = "GET /x HTTP/1.1\r\n\r\n";
    const struct {
        const char* name;
        const char* spoolBefore;  // null: none
        const char* olderBefore;
        const char* olderAfter;
        int olderMode;  // a spool kept now is narrowed: an earlier version's held passwords
    } cases[] = {
        {"no spool before", nullptr, nullptr, nullptr, -1},
        {"a previous run's spool is kept", "run 1", nullptr, "run 1", 0600},
        {"it replaces the generation before it", "run 2", "run 1", "run 2", 0600},
        {"an empty spool is not kept", "", "run 1", "run 1", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const std::string spoolPath = dir / "ApiSpool.bin";
        const std::string olderPath = dir / "ApiSpool.1.bin";
        EXPECT_EQ(CMessageHistory::OlderSpoolPath(spoolPath), olderPath);
        // Writes whatever files the case starts with, at 0644.
        for (const auto& [path, text] :
             {std::pair(spoolPath, c.spoolBefore), std::pair(olderPath, c.olderBefore)})
            if (text) {
                std::ofstream(path, std::ios::binary) << text;
                ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            }
        // After the first AppendSpool, the spool holds only this run's request at offset 0, and a
        // non-empty earlier spool has moved to ApiSpool.1.bin.
        CMessageHistory history(dir / "ApiLog.txt", spoolPath);
        const auto place = history.AppendSpool(request);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->offset, 0u);
        EXPECT_EQ(TestDir::Read(spoolPath), request);
        EXPECT_EQ(ModeOf(spoolPath), 0600);
        // The older file's text is checked only when one should exist; olderMode of -1 stands
        // where none is expected.
        if (c.olderAfter) {
            EXPECT_EQ(TestDir::Read(olderPath), c.olderAfter);
        }
        EXPECT_EQ(ModeOf(olderPath), c.olderMode);
    }
}

TEST_F(HistoryTest, ANoteOrAFileCutShortGivesNoBytes) {
    HistoryRecord note;
    note.kind = Kind::Note;
    note.note = "The device closed the connection.";
    history.Append(note);
    HistoryRecord gone;
    gone.kind = Kind::Pushed;
    gone.store = Store::Log;
    // This record needs log bytes 3 through 12. The five-byte "short" written below ends before
    // them, so the read fails.
    gone.offset = 3;
    gone.length = 10;
    history.Append(gone);
    EXPECT_FALSE(history.ReadBytes(0)) << "a note has no bytes";
    EXPECT_FALSE(history.ReadBytes(1)) << "no log yet";
    dir.Write("ApiLog.txt", "short");
    EXPECT_FALSE(history.ReadBytes(1)) << "a log cut short since";
    // Index 2 has no row, so there are no bytes to read.
    EXPECT_FALSE(history.ReadBytes(2)) << "no such row";
}

// The sink as the window will feed the history: every received message at its place in the log.
class HistorySink : public ILongConnectionSink {
public:
    explicit HistorySink(CMessageHistory& history) : m_history(history) {}
    // A reply becomes Kind::Reply and anything else Kind::Pushed. A message with no log offset
    // gets Store::None, so ReadBytes gives nothing for it.
    void OnMessage(const FramedMessage& message) override {
        HistoryRecord r;
        r.time = Now();
        r.kind = message.kind == FramedMessage::Reply ? Kind::Reply : Kind::Pushed;
        r.size = message.bytes.size();
        r.store = message.logOffset == FramedMessage::kNoOffset ? Store::None : Store::Log;
        r.offset = message.logOffset;
        r.length = message.bytes.size();
        m_history.Append(r);
        // Wakes WaitForRows after the row is in, so its predicate sees the new Count.
        changed.notify_all();
    }
    void OnSmartEvent(const char* /*body*/, std::size_t /*length*/) override {}
    void OnNote(const std::string& /*note*/) override {}
    void OnClosedByDevice() override {}

    // Waits up to five seconds for Count to reach n. It returns false on timeout, and the caller's
    // ASSERT then stops the test.
    bool WaitForRows(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return changed.wait_for(lock, 5s, [&] { return m_history.Count() >= n; });
    }

    std::condition_variable changed;

private:
    CMessageHistory& m_history;
    std::mutex m_mutex;
};

// Builds a pushed request whose Content-Length matches the body, which the connection needs to
// frame it.
std::string Pushed(const std::string& body) {
    return "POST /SendAlarmStatus HTTP/1.1\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HistoryTest, ReceivedRowsReadBackTheExactBytesTheDeviceSent) {
    devsim::CLongPortServer server;
    // Port 0 lets the server take any free port, which Port() then reports.
    ASSERT_TRUE(server.Start(0));
    HistorySink sink(history);
    // The connection writes received bytes to logPath, the same file the history reads rows from.
    CLongConnection conn(logPath, &sink);
    const auto connect = [&](std::size_t connections) {
        ASSERT_EQ(conn.Connect("127.0.0.1", "admin", "secret", std::to_string(server.Port())),
                  CLongConnection::ConnectResult::Ok);
        ASSERT_TRUE(server.WaitForConnections(connections, 5000));
        ASSERT_TRUE(server.WaitForClient(5000));
    };
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel\0o"s;
    // Over 300000 bytes ending in CRLF and a NUL, so the body cannot be cut at a line end or
    // treated as a C string.
    const std::string big = Pushed(std::string(300000, 'B') + "\r\n\0end"s);
    const std::vector<std::string> expected = {reply, Pushed("<a/>"), big, reply, Pushed("x")};

    connect(1);
    // The leading "junk\n" begins no message and gets no row. The two messages arrive in one push
    // and must still become two rows.
    ASSERT_TRUE(server.Push("junk\n" + expected[0] + expected[1]));  // coalesced
    ASSERT_TRUE(server.Push(expected[2], 65536, 0));                 // split
    ASSERT_TRUE(sink.WaitForRows(3));
    conn.Disconnect();
    // After CloseLog the second connection appends to the same log, so the earlier rows' offsets
    // stay valid.
    conn.CloseLog();
    connect(2);  // appends to the log
    // The "\r\n" between the two messages belongs to neither row.
    ASSERT_TRUE(server.Push(expected[3] + "\r\n" + expected[4], 3));
    ASSERT_TRUE(sink.WaitForRows(5));
    conn.Disconnect();

    ASSERT_EQ(history.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto bytes = history.ReadBytes(i);
        ASSERT_TRUE(bytes) << "row " << i;
        EXPECT_TRUE(*bytes == expected[i]) << "row " << i;
    }
}

TEST(HistoryTime, IsPrintedAsTheCliPrintsIt) {
    const auto when = Now() + 123ms;
    // Adding 123ms gives the time a non-zero millisecond part, so both formats' fractional digits
    // are compared too.
    EXPECT_EQ(history::IsoTimeStamp(when), LocalTimeStamp(when, true));
}

// The names diduvoz-cli --json gives each kind's fields (cli/LongCommand.cpp,
// cli/ShortCommand.cpp), less "text", which an export adds on request; the history's lines carry
// them all, and its own fields (direction, connection, ...) besides.
TEST_F(HistoryTest, ExportUsesTheCliFieldNames) {
    // cliFields are the fields each kind must carry in the CLI's JSON output; the short-connection
    // kinds use path and status.
    const struct {
        Kind kind;
        Connection connection;
        const char* cliKind;
        std::set<std::string> cliFields;
    } cases[] = {
        {Kind::Request, Connection::Long, "request", {"kind", "time", "length"}},
        {Kind::Reply, Connection::Long, "reply", {"kind", "time", "length"}},
        {Kind::Pushed, Connection::Long, "pushed", {"kind", "time", "length"}},
        {Kind::SmartEvent, Connection::Long, "smart-event", {"kind", "time", "length"}},
        {Kind::Note, Connection::Long, "note", {"kind", "time", "note"}},
        {Kind::Closed, Connection::Long, "closed", {"kind", "time"}},
        {Kind::Reply, Connection::Short, "reply", {"kind", "path", "status"}},
        {Kind::PairRequest, Connection::Short, "pair-request", {"kind", "path"}},
        {Kind::PairReply, Connection::Short, "pair-reply", {"kind", "path", "status"}},
    };
    // Fields the history's lines may carry beyond the CLI's own.
    const std::set<std::string> own = {"direction", "connection", "smart-type", "pictures"};
    for (const auto& c : cases) {
        HistoryRecord r;
        r.time = Now();
        r.kind = c.kind;
        r.connection = c.connection;
        r.path = "/p";
        r.note = "n";
        r.smartType = "VFD";
        history.Append(r);
    }
    // Exports every row without text, then reads the result back one line at a time.
    std::istringstream lines([&] {
        std::ostringstream out;
        history.ExportJsonLines(out);
        return out.str();
    }());
    std::string line;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        const auto json = nlohmann::json::parse(line);
        SCOPED_TRACE(line);
        EXPECT_EQ(json.at("kind"), c.cliKind);
        for (const std::string& name : c.cliFields) EXPECT_TRUE(json.contains(name)) << name;
        // Any key outside the CLI's names and own fails, so a renamed field shows up here.
        for (const auto& item : json.items()) {
            const bool known = own.count(item.key()) > 0 || item.key() == "kind" ||
                               item.key() == "time" || item.key() == "length" ||
                               item.key() == "path" || item.key() == "status" ||
                               item.key() == "note";
            EXPECT_TRUE(known) << "a name the CLI does not use: " << item.key();
        }
    }
    // Exactly one line per appended row, nine in all.
    EXPECT_FALSE(std::getline(lines, line));

    // Only the rows asked for, in the order asked.
    std::ostringstream some;
    // Row 6 is the short Reply, whose status was never set and exports as 0. Row 0 is the long
    // Request. The output must follow the vector's order, not the rows' order.
    const std::vector<std::size_t> picked = {6, 0};
    history.ExportJsonLines(some, &picked);
    std::istringstream two(some.str());
    ASSERT_TRUE(std::getline(two, line));
    EXPECT_EQ(nlohmann::json::parse(line).at("status"), 0);
    ASSERT_TRUE(std::getline(two, line));
    EXPECT_EQ(nlohmann::json::parse(line).at("kind"), "request");
    EXPECT_FALSE(std::getline(two, line));
}

}  // namespace
