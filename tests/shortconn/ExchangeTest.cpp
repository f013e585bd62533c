/*
 * Drives CShortConnection::Exchange and its helpers against local peers: a device simulator for
 * ordinary replies, a canned-reply server that plays scripted replies and connection endings, and
 * sockets that refuse, stall or never read. Request text is split into path, Host value and body,
 * the path is percent-escaped into a URL, and the Host value must match the address before
 * anything is sent. Each test checks the ExchangeOutcome, the kept reply, what reached the wire
 * and the exact ExchangeMessage text. RequestWentOut then decides which outcomes count as possibly
 * applied on the device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "devicesim/ShortPortServer.h"
#include "codec/Base64.h"
#include "shortconn/Charset.h"
#include "shortconn/ShortConnection.h"
#include "tests/CannedReplyServer.h"
#include "tests/ClosedPort.h"
#include "tests/StalledPeer.h"

namespace {

using namespace std::chrono_literals;

// The rows pin down how SplitRequestText works: the path runs from the '/' after the method to the
// space before HTTP/1, the Host value starts two characters after "Host:" so "Host:h1" gives "1",
// and the body starts after the first empty line, or is the whole text when there is none.
TEST(RequestText, Split) {
    // Expected parts of one request text; an empty path or host means that part was not found.
    struct Row {
        const char* name;
        std::string text;
        std::string path, host, body;
    } rows[] = {
        {"composed form",
         "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic x\r\nHost: 1.2.3.4\r\n\r\n",
         "GetDeviceInfo", "1.2.3.4", ""},
        {"body after the first empty line", "POST /A/1 HTTP/1.1\r\nHost: h\r\n\r\n<a>\r\n\r\n</a>",
         "A/1", "h", "<a>\r\n\r\n</a>"},
        {"no empty line: whole text is the body", "POST /A HTTP/1.1\r\nHost: h", "A", "h",
         "POST /A HTTP/1.1\r\nHost: h"},
        {"no blank after the colon loses a character", "POST /A HTTP/1.1\r\nHost:h1\r\n\r\n", "A",
         "1", ""},
        {"no Host line", "POST /A HTTP/1.1\r\n\r\nb", "A", "", "b"},
        {"Host inside the path is not the Host line",
         "POST /GetHostName HTTP/1.1\r\nHost: h\r\n\r\n", "GetHostName", "h", ""},
        {"version too early: no path", "HTTP/1.1 /x", "", "", "HTTP/1.1 /x"},
        {"edited path with space", "POST /Get Info HTTP/1.1\r\nHost: h\r\n\r\n", "Get Info", "h",
         ""},
    };
    for (const auto& r : rows) {
        const auto split = SplitRequestText(r.text);
        // ASSERT ends the test at the first row that fails to split, because the field checks
        // below would read from an error value.
        ASSERT_TRUE(split) << r.name;
        const ShortRequestParts& parts = split.value();
        EXPECT_EQ(parts.path, r.path) << r.name;
        EXPECT_EQ(parts.hostValue, r.host) << r.name;
        EXPECT_EQ(parts.body, r.body) << r.name;
    }
    // Only an "HTTP/1" version counts as a request line, so HTTP/2 gives the NoRequestLine error
    // instead of parts.
    const auto none = SplitRequestText("POST /A HTTP/2\r\n\r\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ExchangeOutcome::NoRequestLine);
}

// Escaping keeps letters, digits, '/', '?', '&', '=' and an existing %XX as they are. A '%' not
// followed by two hex digits becomes %25, and space, tab, bytes above 0x7F and the listed
// punctuation become uppercase %XX.
TEST(RequestText, PathEscapingAndUrl) {
    EXPECT_EQ(EscapeRequestPath("GetImageConfig/1"), "GetImageConfig/1");
    EXPECT_EQ(EscapeRequestPath("Get Info"), "Get%20Info");
    EXPECT_EQ(EscapeRequestPath("a%41b%zz%"), "a%41b%25zz%25");
    EXPECT_EQ(EscapeRequestPath("x?a=1&b=2"), "x?a=1&b=2");
    EXPECT_EQ(EscapeRequestPath("x#y\"<>{}|\\^`"), "x%23y%22%3C%3E%7B%7D%7C%5C%5E%60");
    EXPECT_EQ(EscapeRequestPath("\xE5\x89\x8D\t"), "%E5%89%8D%09");

    const auto split = SplitExchangeUrl("127.0.0.1:8080", "Get Info");
    ASSERT_TRUE(split);
    EXPECT_EQ(split.value().url, "http://127.0.0.1:8080/Get%20Info");
    EXPECT_EQ(split.value().host, "127.0.0.1");
    // A port that is not a number, or a space in the host part, makes BadUrl.
    for (const char* address : {"127.0.0.1:port", "bad host:80"}) {
        const auto bad = SplitExchangeUrl(address, "A");
        ASSERT_FALSE(bad) << address;
        EXPECT_EQ(bad.error(), ExchangeOutcome::BadUrl) << address;
    }
}

// In every case shown, the result is the address as given, whatever the port text is.
TEST(RequestText, HostFromAddress) {
    EXPECT_EQ(HostFromAddress("192.168.1.20", "8080"), "192.168.1.20");
    EXPECT_EQ(HostFromAddress("192.168.1.20", "80"), "192.168.1.20");
    // Does not parse: the address as typed, so a request is still composed.
    EXPECT_EQ(HostFromAddress("192.168.1.20", "eighty"), "192.168.1.20");
    EXPECT_EQ(HostFromAddress("my cam", "80"), "my cam");
}

// Each test gets a fresh simulator on its own port and a connection aimed at it with Basic
// credentials in strAuth.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test if the simulator cannot start, so no test runs against a
        // dead port.
        ASSERT_TRUE(m_sim.Start());
        // Port() is read after Start, so the address uses the port the simulator actually bound.
        m_conn.strAddress = "127.0.0.1:" + std::to_string(m_sim.Port());
        m_conn.strAuth = EncodeBase64Text(CBase64(), "admin:580297");
    }

    // Composes request text in the shape SplitRequestText expects. The Authorization line inside
    // it is not what goes out, as the wire check shows. host defaults to the connection's host so
    // the Host check passes.
    static std::string Request(const std::string& path, const std::string& body = "",
                               const std::string& host = "127.0.0.1") {
        return "POST /" + path +
               " HTTP/1.1\r\nAuthorization: Basic ignored\r\nUser-Agent: DidUvoz\r\nHost: " + host +
               "\r\n\r\n" + body;
    }

    ExchangeResult Run(const std::string& text) { return m_conn.Exchange(text); }

    devsim::CShortPortServer m_sim;
    CShortConnection m_conn;
};

// Both an empty body and a multi-line body are sent; in each case exactly four headers reach the
// device.
TEST_F(ExchangeTest, WireCarriesOnlyTheAgreedHeaders) {
    for (const std::string& body : {std::string(), std::string("<a>\r\n</a>")}) {
        const ExchangeResult r = Run(Request("GetDeviceInfo", body));
        ASSERT_EQ(r.outcome, ExchangeOutcome::Replied) << body;
        auto wire = m_sim.LastRequest();
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->method, "POST");
        EXPECT_EQ(wire->target, "/GetDeviceInfo");
        // The body goes out with CR LF CR LF appended, which is why Content-Length is the body
        // size plus 4.
        EXPECT_EQ(wire->body, body + "\r\n\r\n");
        std::vector<std::string> names;
        for (const auto& h : wire->headers) names.push_back(h.first);
        // Sorted so that the order of headers on the wire does not matter.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Length", "Host",
                                                   "User-Agent"}));
        EXPECT_EQ(wire->HeaderValues("Content-Length"),
                  std::vector<std::string>{std::to_string(body.size() + 4)});
        // The Authorization header carries strAuth, not the text's own line. The Host header
        // carries the full address with its port, although the text gave only the host.
        EXPECT_EQ(wire->HeaderValues("Authorization"),
                  std::vector<std::string>{"Basic " + m_conn.strAuth});
        EXPECT_EQ(wire->HeaderValues("Host"), std::vector<std::string>{m_conn.strAddress});
    }
}

// libcurl adds "Expect: 100-continue" on its own for bodies over 1 MiB.
TEST_F(ExchangeTest, LargeBodyGoesWithoutExpect) {
    // 1200 KiB is over the 1 MiB threshold, so the missing Expect header cannot be put down to a
    // small body.
    const std::string body(1200 * 1024, 'x');
    const ExchangeResult r = Run(Request("SetImageConfig", body));
    EXPECT_TRUE(r.Ok());
    auto wire = m_sim.LastRequest();
    ASSERT_TRUE(wire);
    EXPECT_TRUE(wire->HeaderValues("Expect").empty());
    EXPECT_TRUE(wire->HeaderValues("Content-Type").empty());
    // Again four more bytes than the body: the appended CR LF CR LF.
    EXPECT_EQ(wire->body.size(), body.size() + 4);
}

TEST_F(ExchangeTest, GetReplyIsCollected) {
    const ExchangeResult r = Run(Request("GetImageConfig/1"));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.path, "GetImageConfig/1");
    EXPECT_EQ(r.bodyText, devsim::CShortPortServer::GetReplyXml("GetImageConfig"));
    // rfind at position 0 checks that fullReply starts with the status line.
    ASSERT_EQ(r.fullReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.fullReply;
    const std::size_t end = r.fullReply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // fullReply is the header block followed by exactly bodyText.
    EXPECT_EQ(r.fullReply.substr(end + 4), r.bodyText);
    const std::string head = r.fullReply.substr(0, end + 4);
    // Every LF in the header block must follow a CR; i - 1 is never negative because the status
    // line comes before the first LF.
    for (std::size_t i = head.find('\n'); i != std::string::npos; i = head.find('\n', i + 1))
        EXPECT_EQ(head[i - 1], '\r') << "bare LF in headers at " << i;
}

// A reply with a non-2xx status still has the outcome Replied and keeps the whole reply, but Ok()
// is false for both 401 and 500.
TEST_F(ExchangeTest, ErrorStatusIsAReply) {
    m_conn.strAuth = EncodeBase64Text(CBase64(), "admin:wrong");
    ExchangeResult r = Run(Request("GetDeviceInfo"));
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.fullReply.find("WWW-Authenticate: Basic"), std::string::npos) << r.fullReply;
    EXPECT_NE(r.fullReply.find("<html>"), std::string::npos);

    m_conn.strAuth = EncodeBase64Text(CBase64(), "admin:580297");
    // The override makes the simulator answer 500 even to correct credentials.
    m_sim.SetStatusOverride(500);
    r = Run(Request("GetDeviceInfo"));
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.fullReply.rfind("HTTP/1.1 500", 0), 0u);
}

// Each refusal below happens before any connection is made, which the request count of 1 at the
// end proves.
TEST_F(ExchangeTest, RefusedBeforeTheWire) {
    ExchangeResult r = Run(Request("GetDeviceInfo", "", "127.0.0.2"));
    EXPECT_EQ(r.outcome, ExchangeOutcome::HostMismatch);
    EXPECT_EQ(r.path, "GetDeviceInfo");  // written before the refusal
    EXPECT_EQ(r.fullReply, "");

    r = Run("no request line here");
    EXPECT_EQ(r.outcome, ExchangeOutcome::NoRequestLine);
    // Text that cannot be split yields no path at all, unlike HostMismatch, which fills the path
    // in first.
    EXPECT_EQ(r.path, std::nullopt);

    const std::string address = m_conn.strAddress;
    // A port that is not a number fails URL building. The address is restored afterwards so the
    // final good request reaches the simulator.
    m_conn.strAddress = "127.0.0.1:port";
    r = Run(Request("GetDeviceInfo"));
    EXPECT_EQ(r.outcome, ExchangeOutcome::BadUrl);
    m_conn.strAddress = address;

    // The next good request is the first the device ever saw.
    r = Run(Request("GetDateAndTime"));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(m_sim.RequestCount(), 1u);
    EXPECT_EQ(m_sim.LastRequest()->path, "/GetDateAndTime");
}

TEST_F(ExchangeTest, EditedPathIsPercentEncoded) {
    // r.path keeps the path as written, while the wire target carries %20 for the space.
    const ExchangeResult r = Run(Request("Set Thing/1"));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.path, "Set Thing/1");
    EXPECT_EQ(m_sim.LastRequest()->target, "/Set%20Thing/1");
}

TEST_F(ExchangeTest, OddRepliesAreCutAndChecked) {
    // Oversize: the body is cut at kShortBodyLimit and the exchange still counts as whole, so the
    // marker at the device's end never appears.
    m_sim.SetShape(devsim::ShortReplyShape::Oversize);
    ExchangeResult r = Run(Request("GetDeviceInfo"));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.bodyText.size(), kShortBodyLimit);
    EXPECT_EQ(r.fullReply.find("END-OF-OVERSIZE"), std::string::npos);

    // EmbeddedNul: everything from the NUL on is dropped, and what is kept is a non-empty prefix
    // of the normal reply.
    m_sim.SetShape(devsim::ShortReplyShape::EmbeddedNul);
    r = Run(Request("GetDeviceInfo"));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.bodyText.find('\0'), std::string::npos);
    EXPECT_EQ(r.fullReply.find("AFTER-NUL"), std::string::npos);
    EXPECT_EQ(r.bodyText,
              devsim::CShortPortServer::GetReplyXml("GetDeviceInfo").substr(0, r.bodyText.size()));
    EXPECT_FALSE(r.bodyText.empty());

    // LfOnly: the body keeps its bare LFs. ReplyToDisplay then puts a CR before the first one, so
    // the first LF sits one past the first CR LF.
    m_sim.SetShape(devsim::ShortReplyShape::LfOnly);
    r = Run(Request("GetDeviceInfo"));
    EXPECT_EQ(r.bodyText.find('\r'), std::string::npos);
    EXPECT_NE(r.bodyText.find('\n'), std::string::npos);
    EXPECT_EQ(ReplyToDisplay(r.bodyText, "UTF-8").find("\n"),
              ReplyToDisplay(r.bodyText, "UTF-8").find("\r\n") + 1);

    // InvalidUtf8: the exchange succeeds with the raw bytes kept; only the display conversion
    // rejects them.
    m_sim.SetShape(devsim::ShortReplyShape::InvalidUtf8);
    r = Run(Request("GetDeviceInfo"));
    EXPECT_TRUE(r.Ok());
    EXPECT_FALSE(r.fullReply.empty());
    EXPECT_EQ(ReplyToDisplay(r.fullReply, "UTF-8"), "");
}

// Nothing listens on a bound but not listening socket: the connection is refused at once.
TEST(ExchangeFailure, ClosedPortFails) {
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);

    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + closed.text();
    const ExchangeResult r =
        conn.Exchange("POST /GetDeviceInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(r.Ok());
    // A refused connect is SendFailed with nothing kept; RequestWentOut still counts SendFailed as
    // possibly sent.
    EXPECT_EQ(r.outcome, ExchangeOutcome::SendFailed);
    EXPECT_EQ(r.fullReply, "");
}

TEST_F(ExchangeTest, SilentDeviceIsBoundedByReceiveLimit) {
    // The simulator holds its reply 10 s, but the connection waits only 500 ms. The bounds leave
    // room for scheduling but fail if the wait ran toward the full delay.
    m_sim.SetDelay(10s);
    m_conn.receiveTimeoutMs = 500;
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult r = Run(Request("GetDeviceInfo"));
    const auto took = std::chrono::steady_clock::now() - start;
    // NoReply, not SendFailed, because the simulator had read the request before the limit came.
    EXPECT_EQ(r.outcome, ExchangeOutcome::NoReply);  // the device read the request
    EXPECT_EQ(r.fullReply, "");
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 5s);
    // Stop must wake the delayed reply instead of waiting it out.
    const auto stopStart = std::chrono::steady_clock::now();
    m_sim.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 5s);
}

// These strings are compared byte for byte, so a change in wording must be made here as well.
TEST(Messages, ExactTexts) {
    EXPECT_STREQ(kMsgHostHeaderError, "The host header fields error.");
    EXPECT_STREQ(kMsgShortSendFail, "Send fail, Please Check the IP/Username/Password/ShortPort !");
    // Milliseconds are shown as seconds without trailing zeros: 10000 gives "10" and 1500 gives
    // "1.5".
    EXPECT_EQ(NoReplyMessage(10000),
              "No reply within 10 s; the request was sent and may have been applied");
    EXPECT_EQ(NoReplyMessage(1500),
              "No reply within 1.5 s; the request was sent and may have been applied");
}

// The window and the command line both show these: one text per outcome, with its detail.
TEST(Messages, EachExchangeOutcomeHasItsMessage) {
    using O = ExchangeOutcome;
    // Builds a result with only the outcome set, then lets detail fill in the fields that message
    // reads.
    auto result = [](O outcome, auto&& detail) {
        ExchangeResult r;
        r.outcome = outcome;
        detail(r);
        return r;
    };
    auto none = [](ExchangeResult&) {};
    // Replied gives no message even with status 500. BrokenOff picks its text by whether
    // declaredLength, timedOut and differingLengths are set.
    const struct {
        const char* name;
        ExchangeResult result;
        std::string message;
    } cases[] = {
        {"whole reply", result(O::Replied, [](ExchangeResult& r) { r.status = 500; }), ""},
        {"no request line", result(O::NoRequestLine, none),
         "The request text has no request line (\"HTTP/1\"); nothing sent."},
        {"no URL", result(O::BadUrl, none),
         "The device address and request path do not form a URL; nothing sent."},
        {"host mismatch", result(O::HostMismatch, none), "The host header fields error."},
        {"no interface", result(O::NoInterface, none), "Please select the interface!"},
        {"send failed", result(O::SendFailed, none),
         "Send fail, Please Check the IP/Username/Password/ShortPort !"},
        {"no reply", result(O::NoReply, [](ExchangeResult& r) { r.timeoutMs = 2250; }),
         "No reply within 2.25 s; the request was sent and may have been applied"},
        {"broke off, length declared",
         result(O::BrokenOff,
                [](ExchangeResult& r) {
                    // With a declared length, both counts appear: "44 of 1000".
                    r.bodyBytes = 44;
                    r.declaredLength = 1000;
                }),
         "The reply broke off after 44 of 1000 body bytes."},
        {"broke off, no length", result(O::BrokenOff, [](ExchangeResult& r) { r.bodyBytes = 6; }),
         "The reply broke off after 6 body bytes; its length was not declared."},
        {"broke off, then silence",
         result(O::BrokenOff,
                [](ExchangeResult& r) {
                    // timedOut with timeoutMs 500 adds the silence sentence, printed as 0.5 s.
                    r.bodyBytes = 44;
                    r.declaredLength = 1000;
                    r.timedOut = true;
                    r.timeoutMs = 500;
                }),
         "The reply broke off after 44 of 1000 body bytes. Nothing more came within 0.5 s."},
        {"differing lengths",
         result(O::BrokenOff,
                [](ExchangeResult& r) {
                    // differingLengths lists every Content-Length in the order they came, even
                    // when the last one matches the bytes received.
                    r.bodyBytes = 44;
                    r.declaredLength = 44;
                    r.differingLengths = {"1000", "44"};
                }),
         "The reply declares differing lengths (Content-Length: 1000, 44); it is shown as far as "
         "it came "
         "(44 body bytes)."},
    };
    for (const auto& c : cases) EXPECT_EQ(ExchangeMessage(c.result), c.message) << c.name;
}

// The window's history and the command line's output both keep a request by this answer: one
// that may have reached the device must never be left out.
TEST(Messages, WhichRequestsWentOut) {
    using O = ExchangeOutcome;
    // Only the four outcomes refused before any connection count as not sent; SendFailed,
    // Cancelled and StaleLoop count as sent.
    const struct {
        O outcome;
        bool wentOut;
    } cases[] = {
        {O::NoRequestLine, false}, {O::BadUrl, false},    {O::HostMismatch, false},
        {O::NoInterface, false},   {O::SendFailed, true}, {O::Replied, true},
        {O::NoReply, true},        {O::BrokenOff, true},  {O::Cancelled, true},
        {O::StaleLoop, true},
    };
    // Cast to int so that a failure prints which outcome it was.
    for (const auto& c : cases)
        EXPECT_EQ(RequestWentOut(c.outcome), c.wentOut) << static_cast<int>(c.outcome);
}

// Each device misbehaves once, exactly so; what came is kept, and none of it counts as a
// whole reply. libcurl names these differently (partial file, receive error, or no error at
// all for two lengths), and none may be taken for our own cut at kShortBodyLimit.
TEST(ExchangeBrokenOff, RepliesThatBreakOffAreKeptButNeverWhole) {
    const std::string b44(44, 'b');
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Each row gives a reply, how the server ends the connection, the body that must be kept and
    // the message. A chunk size is hexadecimal: "10" keeps 16 bytes before "zz" fails, and "4"
    // then "100" keeps abcd plus the two bytes xy that arrive, 6 in all. A lowercase second
    // Content-Length with extra spaces still counts as a differing length.
    struct Row {
        const char* name;
        std::string reply;
        CannedReplyServer::End end;
        std::string body;  // as kept
        std::string note;
    } rows[] = {
        {"reset after 44 of 1000 declared", ok + "Content-Length: 1000\r\n\r\n" + b44,
         CannedReplyServer::End::Reset, b44, "The reply broke off after 44 of 1000 body bytes."},
        {"closed short of its Content-Length", ok + "Content-Length: 1000\r\n\r\n" + b44,
         CannedReplyServer::End::Close, b44, "The reply broke off after 44 of 1000 body bytes."},
        {"a chunk size that is no number",
         ok + "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\nzz\r\n",
         CannedReplyServer::End::Close, "0123456789abcdef",
         "The reply broke off after 16 body bytes; its length was not declared."},
        {"closed inside a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n100\r\nxy",
         CannedReplyServer::End::Close, "abcdxy",
         "The reply broke off after 6 body bytes; its length was not declared."},
        {"two lengths, the last one met",
         ok + "Content-Length: 1000\r\nContent-Length: 44\r\n\r\n" + b44,
         CannedReplyServer::End::Close, b44,
         "The reply declares differing lengths (Content-Length: 1000, 44); it is shown as far as "
         "it came "
         "(44 body bytes)."},
        {"two lengths, the first one met",
         ok + "Content-Length: 44\r\ncontent-length:  1000 \r\n\r\n" + b44,
         CannedReplyServer::End::Close, b44,
         "The reply declares differing lengths (Content-Length: 44, 1000); it is shown as far as "
         "it came "
         "(44 body bytes)."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row, so no row's connection or leftover bytes reach the next row.
        CannedReplyServer server(row.reply, row.end);
        ASSERT_GT(server.Port(), 0);
        CShortConnection conn;
        conn.strAddress = "127.0.0.1:" + server.PortText();
        const ExchangeResult r =
            conn.Exchange("POST /GetDateAndTime HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.outcome, ExchangeOutcome::BrokenOff);
        // The status comes from the status line even though the reply is not whole.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.bodyText, row.body);
        EXPECT_EQ(r.fullReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.fullReply;
        // fullReply ends with exactly the kept body bytes.
        EXPECT_EQ(r.fullReply.substr(r.fullReply.size() - r.bodyText.size()), r.bodyText);
        EXPECT_EQ(ExchangeMessage(r), row.note);
    }
}

// One Content-Length, given twice with the same value, is no conflict.
TEST(ExchangeBrokenOff, RepeatedEqualLengthIsWhole) {
    // Two Content-Length headers with the same value are one length, so there is no
    // differingLengths and the reply is whole.
    CannedReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
                             CannedReplyServer::End::Close);
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + server.PortText();
    const ExchangeResult r = conn.Exchange("POST /A HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(r.bodyText, "abc");
    EXPECT_EQ(ExchangeMessage(r), "");
}

// "Sent, no reply" and "not sent" are told apart by whether the request went out whole.
TEST(ExchangeNoReply, LimitAfterTheRequestWentOutIsNoReply) {
    // With End::Hold, the server reads the request and never answers, as the read count of 1 and
    // the empty fullReply show.
    CannedReplyServer server("", CannedReplyServer::End::Hold);
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + server.PortText();
    conn.receiveTimeoutMs = 1000;
    const ExchangeResult r = conn.Exchange("POST /Reboot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.outcome, ExchangeOutcome::NoReply);
    EXPECT_EQ(ExchangeMessage(r),
              "No reply within 1 s; the request was sent and may have been applied");
    EXPECT_EQ(server.RequestsRead(), 1);
    EXPECT_EQ(r.fullReply, "");
}

// A device that accepts but never reads: the limit comes while the body is still going out.
TEST(ExchangeNoReply, LimitWhileTheRequestIsGoingOutIsSendFail) {
    // A socket that listens but never accepts: the kernel finishes the connection, so only the
    // unread body can stall.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);  // the kernel accepts; nobody ever reads
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    conn.receiveTimeoutMs = 1000;
    // Far more than the loopback socket buffers hold.
    const std::string body(64 << 20, 'x');
    // fd is closed only after Exchange returns, so the peer stays open for as long as the body is
    // going out.
    const ExchangeResult r = conn.Exchange("POST /SetX HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + body);
    ::close(fd);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.outcome, ExchangeOutcome::SendFailed);
    // Not the no-reply line: nothing says the device ever had the whole request.
    EXPECT_EQ(ExchangeMessage(r), kMsgShortSendFail);
}

}  // namespace

// A device that takes the request and never answers: only the cancel flag can end the exchange
// before its (long) limit, and whatever it held is dropped.
TEST(ExchangeCancel, TheFlagEndsTheExchangeAsCancelled) {
    const struct {
        const char* name;
        bool setBefore;    // raised before the exchange starts: nothing goes out
        int requestsRead;  // what the device saw
    } cases[] = {
        {"raised before", true, 0},
        {"raised while waiting for the reply", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedReplyServer server("", CannedReplyServer::End::Hold);
        // Atomic because this thread raises it while Exchange runs on another thread.
        std::atomic<bool> cancel{c.setBefore};
        CShortConnection conn;
        conn.strAddress = "127.0.0.1:" + server.PortText();
        // Ten minutes, so only the flag can end the wait within the 30 s this test allows.
        conn.receiveTimeoutMs = 600000;
        conn.cancel = &cancel;
        // The lambda captures conn and cancel by reference; both outlive it because get() is
        // called before the iteration ends.
        auto exchange = std::async(std::launch::async, [&] {
            return conn.Exchange("POST /Reboot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        if (!c.setBefore) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // Raise the flag only after the device has read the request, so the cancel lands in
            // the reply wait and not before sending.
            while (server.RequestsRead() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);  // polled with a deadline
            ASSERT_EQ(server.RequestsRead(), 1);
            cancel = true;
        }
        ASSERT_EQ(exchange.wait_for(30s), std::future_status::ready);
        const ExchangeResult r = exchange.get();
        EXPECT_EQ(r.outcome, ExchangeOutcome::Cancelled);
        EXPECT_EQ(ExchangeMessage(r), "Cancelled");
        EXPECT_EQ(r.fullReply, "");
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(server.RequestsRead(), c.requestsRead);
    }
}

namespace {

// A Digest challenge with qop auth and nonce n1; the stale variant carries a fresh nonce with
// stale=true, and the Basic one offers only Basic.
const char* const kDigestChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
    "nonce=\"n1\", opaque=\"o\"\r\nContent-Length: 0\r\n\r\n";
const char* const kStaleChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
    "nonce=\"n2\", opaque=\"o\", stale=true\r\nContent-Length: 0\r\n\r\n";
const char* const kBasicChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: "
    "0\r\n\r\n";
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Returns the scheme word of the Authorization header, or empty if there is none. 17 is the length
// of CR LF plus "Authorization: ", and the word runs to the next space or the end of the text, so
// "Digest username=..." gives "Digest".
std::string AuthorizationOf(const std::string& request) {
    const std::size_t at = request.find("\r\nAuthorization: ");
    if (at == std::string::npos) return "";
    const std::size_t begin = at + 17;
    return request.substr(begin, request.find(' ', begin) - begin);
}

// Sets both the Base64 strAuth and the plain user and password, so either scheme can be answered.
// The 3 s receive limit makes a misbehaving row fail quickly.
CShortConnection ConnectionTo(const CannedReplyServer& server, AuthScheme auth) {
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + server.PortText();
    conn.strAuth = EncodeBase64Text(CBase64(), "admin:580297");
    conn.user = "admin";
    conn.password = "580297";
    conn.auth = auth;
    conn.receiveTimeoutMs = 3000;
    return conn;
}

}  // namespace

// Auto and Digest ask without credentials first: Basic goes only to a device that offers
// nothing stronger, and a device without authentication gets the request once, whole.
TEST(ExchangeAuth, FirstRequestCarriesNoCredentials) {
    using End = CannedReplyServer::End;
    // authorizations lists the scheme of each request as the server read it, with empty for one
    // sent without credentials. In Digest mode, a Basic challenge is not answered, so the 401
    // comes back as a Replied result after a single request.
    const struct {
        const char* name;
        AuthScheme auth;
        std::vector<CannedReplyServer::Step> device;
        std::vector<std::string> authorizations;  // per request on the wire
        long status;
    } rows[] = {
        {"auto, Digest device",
         AuthScheme::Auto,
         {{kDigestChallenge, End::Close}, {kOk, End::Close}},
         {"", "Digest"},
         200},
        {"auto, Basic device",
         AuthScheme::Auto,
         {{kBasicChallenge, End::Close}, {kOk, End::Close}},
         {"", "Basic"},
         200},
        {"auto, no authentication", AuthScheme::Auto, {{kOk, End::Close}}, {""}, 200},
        {"digest, no authentication", AuthScheme::Digest, {{kOk, End::Close}}, {""}, 200},
        {"digest, Basic device", AuthScheme::Digest, {{kBasicChallenge, End::Close}}, {""}, 401},
    };
    const std::string body = "<Name>cam</Name>";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CannedReplyServer server(r.device);
        const ExchangeResult result =
            ConnectionTo(server, r.auth)
                .Exchange("POST /SetDeviceName HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + body);
        EXPECT_EQ(result.outcome, ExchangeOutcome::Replied) << ExchangeMessage(result);
        EXPECT_EQ(result.status, r.status);
        const std::vector<std::string> wire = server.Requests();
        std::vector<std::string> authorizations;
        for (const std::string& request : wire) {
            authorizations.push_back(AuthorizationOf(request));
            // Every request, including the one without credentials, carries the whole body
            // followed by CR LF CR LF.
            EXPECT_NE(request.find("\r\n\r\n" + body + "\r\n\r\n"), std::string::npos) << request;
        }
        EXPECT_EQ(authorizations, r.authorizations);
    }
}

// A device that calls every Digest answer stale gets one more answer, then a message naming
// the loop; a body does not change that.
TEST(ExchangeAuth, StaleNonceIsAnsweredOnceMore) {
    for (const std::string body : {"", "<Name>cam</Name>"}) {
        SCOPED_TRACE(body);
        // One canned stale challenge with End::Next; the three requests read show that the
        // connection, not the server, ends the loop.
        CannedReplyServer server(kStaleChallenge, CannedReplyServer::End::Next);
        const ExchangeResult r = ConnectionTo(server, AuthScheme::Digest)
                                     .Exchange(
                                         "POST /SetDeviceName HTTP/1.1\r\nHost: "
                                         "127.0.0.1\r\n\r\n" +
                                         body);
        EXPECT_EQ(r.outcome, ExchangeOutcome::StaleLoop);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(server.RequestsRead(), 3);  // without credentials, the answer, once more
        EXPECT_EQ(ExchangeMessage(r),
                  "The device refused each Digest answer with a new nonce marked stale "
                  "(stale=true); stopped after 2 answers instead of looping.");
    }
}

// Once the whole request was written, a failure may have left it applied: never "Send fail",
// and never sent again.
TEST(ExchangeNoReply, EndsAfterTheWholeRequestSayWhatHappened) {
    using End = CannedReplyServer::End;
    // A single header line of 400 KiB, too large for the connection to read the reply headers.
    const std::string hugeHeaders =
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(400 * 1024, 'h') + "\r\n\r\n";
    const std::string closed =
        "The device closed the connection without a reply; the request was sent and may have "
        "been applied";
    // digestAsked is set on the connection before the exchange. The server must read exactly one
    // request per step, so nothing is sent a second time.
    const struct {
        const char* name;
        std::vector<CannedReplyServer::Step> device;
        AuthScheme auth;
        bool digestAsked;
        std::string message;
    } rows[] = {
        {"closed", {{"", End::Close}}, AuthScheme::Basic, false, closed},
        {"reset",
         {{"", End::Reset}},
         AuthScheme::Basic,
         false,
         "The device reset the connection without a reply; the request was sent and may have "
         "been applied"},
        {"reply headers too large",
         {{hugeHeaders, End::Close}},
         AuthScheme::Basic,
         false,
         "The reply's headers are too large to read; the request was sent and may have been "
         "applied"},
        {"closed after the Digest answer",
         {{kDigestChallenge, End::Close}, {"", End::Close}},
         AuthScheme::Digest,
         false,
         closed},
        // libcurl sends a request again on a fresh connection when a kept one ends without a
        // reply, though the device read it whole.
        {"kept connection closed after the Digest answer",
         {{kDigestChallenge, End::Next}, {"", End::Close}},
         AuthScheme::Digest,
         false,
         closed},
        {"kept connection closed after the paired request's Digest answer",
         {{kDigestChallenge, End::Next}, {"", End::Close}},
         AuthScheme::Auto,
         true,
         closed},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CannedReplyServer server(r.device);
        CShortConnection conn = ConnectionTo(server, r.auth);
        conn.digestAsked = r.digestAsked;
        const ExchangeResult result =
            conn.Exchange("POST /Reboot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(result.outcome, ExchangeOutcome::NoReply);
        EXPECT_EQ(ExchangeMessage(result), r.message);
        // Equality with the step count proves there was no resend: a retry would add one more
        // request read.
        EXPECT_EQ(server.RequestsRead(), static_cast<int>(r.device.size()));
    }
}

// A device that challenges and then takes no more connections: the answer never went out.
TEST(ExchangeAuth, ChallengeFollowedByACloseIsNamed) {
    // In both cases the server reads one request and then takes no more connections, so the Digest
    // answer never leaves.
    for (const bool digestAsked : {false, true}) {
        SCOPED_TRACE(digestAsked ? "answered at once" : "asked without credentials first");
        // It says it closes, as such a device does: libcurl then does not try the connection.
        CannedReplyServer server(
            "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Digest "
            "realm=\"cam\", qop=\"auth\", nonce=\"n1\", opaque=\"o\"\r\nContent-Length: 0\r\n\r\n",
            CannedReplyServer::End::Gone);
        CShortConnection conn = ConnectionTo(server, AuthScheme::Digest);
        conn.digestAsked = digestAsked;
        const ExchangeResult r = conn.Exchange("POST /Reboot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(r.outcome, ExchangeOutcome::SendFailed);
        EXPECT_EQ(ExchangeMessage(r),
                  "The device sent its authentication challenge and then closed or refused the "
                  "connection; the answer could not be sent.");
        EXPECT_EQ(server.RequestsRead(), 1);
    }
}

// A TLS server that takes the connection and never answers the handshake.
TEST(ExchangeFailure, StalledTlsHandshakeIsNamed) {
    // The peer accepts and never answers, so the handshake hangs until the 500 ms connect limit,
    // which the message prints as 0.5 s.
    StalledPeer peer;
    ASSERT_GT(peer.port(), 0);
    CShortConnection conn;
    conn.strAddress = "127.0.0.1:" + peer.text();
    conn.https = true;
    conn.connectTimeoutMs = 500;
    const ExchangeResult r =
        conn.Exchange("POST /GetDeviceInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.outcome, ExchangeOutcome::SendFailed);
    EXPECT_EQ(ExchangeMessage(r),
              "HTTPS: the device took the connection but did not complete the TLS handshake "
              "within 0.5 s; nothing was sent.");
}
