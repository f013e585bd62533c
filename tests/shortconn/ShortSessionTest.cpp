/*
 * Tests for how CShortSession composes, checks and sends short-connection requests, against the
 * device simulator and canned servers. Click looks the item up in the catalogue, reads any body,
 * and builds the request text. It records path, pair path, body, host and credentials in the
 * session and on m_shortConn. ShortSend refuses to run without a chosen interface or when the
 * edited Host differs from the clicked one; otherwise it exchanges and returns the converted
 * display reply. When a bodiless Get has a pair, ShortSend also offers the pair request built from
 * the reply, which PairSend then sends. Broken-off replies, silent devices, closed ports and
 * oversized body files each get their own outcome and note.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "codec/Base64.h"
#include "devicesim/ShortPortServer.h"
#include "shortconn/Charset.h"
#include "shortconn/ShortSession.h"
#include "tests/CannedReplyServer.h"
#include "tests/ClosedPort.h"
#include "tests/TestDir.h"

namespace {

const std::string kAdminAuth = "YWRtaW46NTgwMjk3";  // admin:580297

struct ComposeRow {
    const char* name;
    API_INTERFACE record;
    std::string item, port, user, password;
    std::string text;      // expected request text
    std::string path;      // expected m_strPath
    std::string pairPath;  // expected m_strPairPath
};

// The rows cover the composition rules. The channel flag adds "/1". A PtzControl with a body adds
// "/Up". Content-Length appears only for a non-empty body and counts bytes, not characters. Host
// never carries the port. An item missing from the catalogue keeps its typed name, with no body,
// channel or pair.
TEST(ShortClick, Composition) {
    const std::string nihaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
    const std::string nihaoGb = "\xC4\xE3\xBA\xC3";
    const std::string longPassword(60, 'x');
    const ComposeRow rows[] = {
        {"no body: form without Content-Length",
         {0, false, "GetDeviceInfo", "", ""},
         "GetDeviceInfo",
         "80",
         "admin",
         "580297",
         "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "GetDeviceInfo",
         ""},
        {"channel adds /1, pair recorded",
         {1, true, "GetImageConfig", "SetImageConfig", ""},
         "GetImageConfig",
         "80",
         "admin",
         "580297",
         "POST /GetImageConfig/1 HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "GetImageConfig/1",
         "SetImageConfig"},
        {"PtzControl with body gets /Up",
         {2, true, "PtzControl", "", "<speed>4</speed>"},
         "PtzControl",
         "80",
         "admin",
         "580297",
         "POST /PtzControl/1/Up HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\nContent-Length: "
             "16\r\n\r\n<speed>4</speed>",
         "PtzControl/1/Up",
         ""},
        {"PtzControl without body stays",
         {2, true, "PtzControl", "", ""},
         "PtzControl",
         "80",
         "admin",
         "580297",
         "POST /PtzControl/1 HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "PtzControl/1",
         ""},
        {"Host has no port on 8080",
         {0, false, "Reboot", "", ""},
         "Reboot",
         "8080",
         "admin",
         "580297",
         "POST /Reboot HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "Reboot",
         ""},
        {"two CJK characters in UTF-8 count 6",
         {0, false, "SetName", "", nihaoUtf8},
         "SetName",
         "80",
         "admin",
         "580297",
         "POST /SetName HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\nContent-Length: 6\r\n\r\n" + nihaoUtf8,
         "SetName",
         ""},
        {"two CJK characters in GB18030 count 4",
         {0, false, "SetName", "", nihaoGb},
         "SetName",
         "80",
         "admin",
         "580297",
         "POST /SetName HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\nContent-Length: 4\r\n\r\n" + nihaoGb,
         "SetName",
         ""},
        {"credentials past 45 bytes are encoded whole",
         {0, false, "GetDeviceInfo", "", ""},
         "GetDeviceInfo",
         "80",
         "administrator",
         longPassword,
         "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic " +
             EncodeBase64Text(CBase64(), "administrator:" + longPassword) +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "GetDeviceInfo",
         ""},
        {"unknown item: no body, no channel",
         {0, true, "Other", "SetOther", "<a/>"},
         "NotListed",
         "80",
         "admin",
         "580297",
         "POST /NotListed HTTP/1.1\r\nAuthorization: Basic " + kAdminAuth +
             "\r\nUser-Agent: DidUvoz\r\nHost: 10.1.2.3\r\n\r\n",
         "NotListed",
         ""},
    };
    // One directory serves all rows, but each row gets a fresh catalogue with only its own
    // interface.
    TestDir dir;
    for (const auto& r : rows) {
        CCatalogue catalogue(dir.path(), "580297");
        catalogue.AddInterface(r.record.nModule, r.record.strName, r.record.strPairName,
                               r.record.strBody, r.record.bChannel);
        CShortSession session;
        const std::string text =
            session.Click(catalogue, r.item, "10.1.2.3", r.port, r.user, r.password).value();
        EXPECT_EQ(text, r.text) << r.name;
        EXPECT_EQ(session.m_strPath, r.path) << r.name;
        EXPECT_EQ(session.m_strPairPath, r.pairPath) << r.name;
        // The body is recorded only when the clicked item is the catalogued one.
        EXPECT_EQ(session.m_strBody, r.item == r.record.strName ? r.record.strBody : "") << r.name;
        EXPECT_EQ(session.m_strHost, "10.1.2.3") << r.name;
        EXPECT_EQ(session.m_shortConn.strAddress, "10.1.2.3:" + r.port) << r.name;
        // The session's credentials and the connection's must stay equal; sending uses the
        // connection's copy.
        EXPECT_EQ(session.m_shortConn.strAuth, session.m_strAuth) << r.name;
    }
}

// A second click overwrites every recorded field, so nothing from the first interface, such as its
// body, carries over.
TEST(ShortClick, SecondClickReplacesTheFirst) {
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.AddInterface(0, "SetName", "", "<n/>", false);
    catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
    CShortSession session;
    (void)session.Click(catalogue, "SetName", "10.1.2.3", "80", "admin", "580297");
    (void)session.Click(catalogue, "GetDateAndTime", "10.9.9.9", "81", "u", "p");
    EXPECT_EQ(session.m_strPath, "GetDateAndTime");
    EXPECT_EQ(session.m_strPairPath, "SetDateAndTime");
    EXPECT_EQ(session.m_strBody, "");
    EXPECT_EQ(session.m_strHost, "10.9.9.9");
    EXPECT_EQ(session.m_strAuth, EncodeBase64Text(CBase64(), "u:p"));
    EXPECT_EQ(session.m_shortConn.strAddress, "10.9.9.9:81");
}

// A port text that makes the URL unparsable still gives a request, Host being the IP as typed.
TEST(ShortClick, UnparsableAddressStillComposes) {
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    CShortSession session;
    // The port "8o" contains a letter, so the address cannot be parsed, yet composition still
    // succeeds.
    const std::string text =
        session.Click(catalogue, "GetDeviceInfo", "10.1.2.3", "8o", "a", "b").value();
    EXPECT_NE(text.find("\r\nHost: 10.1.2.3\r\n\r\n"), std::string::npos) << text;
}

// A body is read when its interface is clicked; a file over the limit is refused unread and
// leaves no interface chosen, so a send cannot go out without the body the file holds.
TEST(ShortClick, OversizedFileIsRefusedAndNothingIsChosen) {
    TestDir dir;
    // truncate extends the empty file to 2^40 = 1099511627776 bytes without writing data, which
    // makes the size check meet a huge file cheaply.
    const std::string huge = dir.Write("protocol_short/M/SetBig.xml", "");
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);  // sparse: nothing is written
    dir.Write("protocol_short/M/SetSmall.xml", "<s/>");
    CCatalogue catalogue(dir.path(), "580297");
    // The catalogue is rebuilt from the files on disk so that both XML files become interfaces.
    catalogue.RebuildCatalogue(kLinkShort);
    CShortSession session;

    // The refusal comes back as an error value whose message names the file path and its size.
    const auto refused = session.Click(catalogue, "SetBig", "10.1.2.3", "80", "admin", "580297");
    ASSERT_FALSE(refused);
    const std::string refusal = RequestFileMessage(refused.error());
    EXPECT_NE(refusal.find(huge), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("1099511627776 bytes"), std::string::npos) << refusal;
    EXPECT_EQ(session.m_strPath, "");
    // Because the refused click chose no path, a send typed by hand is refused as NoInterface.
    EXPECT_EQ(
        session.ShortSend(catalogue, "10.1.2.3", "80", "POST /SetBig HTTP/1.1\r\n\r\n").outcome,
        ExchangeOutcome::NoInterface);

    const auto click = session.Click(catalogue, "SetSmall", "10.1.2.3", "80", "admin", "580297");
    ASSERT_TRUE(click);
    // The last four bytes are the small file's content, which shows the body is read from disk at
    // click time.
    EXPECT_EQ(click.value().substr(click.value().size() - 4), "<s/>");
}

TEST(ShortClick, FormatWithLengthAndSelectMessage) {
    // With the length flag set, a Content-Length line is added just before the blank line.
    EXPECT_EQ(
        FormatShortRequestHeader("SetX/1", "QQ==", "h", true, 12),
        "POST /SetX/1 HTTP/1.1\r\nAuthorization: Basic QQ==\r\nUser-Agent: DidUvoz\r\nHost: h\r\n"
        "Content-Length: 12\r\n\r\n");
    EXPECT_STREQ(kMsgSelectInterface, "Please select the interface!");
}

// Fixture with four interfaces: one without a pair, a Get/Set pair, a channel pair in module 1,
// and a channel pair whose Get has a body.
class ShortSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        m_port = std::to_string(m_sim.Port());
        m_catalogue.AddInterface(0, "GetDeviceInfo", "", "", false);
        m_catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
        m_catalogue.AddInterface(1, "GetImageConfig", "SetImageConfig", "", true);
        m_catalogue.AddInterface(1, "GetVideoStreamConfig", "SetVideoStreamConfig", "<x/>", true);
    }

    // Helper that clicks as admin on the simulator's port; value() requires the click to succeed.
    std::string Click(const std::string& item, const std::string& password = "580297") {
        return m_session.Click(m_catalogue, item, "127.0.0.1", m_port, "admin", password).value();
    }
    ShortSendResult Send(const std::string& text) {
        return m_session.ShortSend(m_catalogue, "127.0.0.1", m_port, text);
    }

    TestDir m_dir;
    // m_dir is declared before m_catalogue, so its path exists when the catalogue is constructed.
    CCatalogue m_catalogue{m_dir.path(), "580297"};
    devsim::CShortPortServer m_sim;
    std::string m_port;
    CShortSession m_session;
};

// A send before any click is refused without contacting the device, yet it still records the typed
// address on the connection. PairSend is refused the same way.
TEST_F(ShortSendTest, RefusedBeforeAnyClick) {
    const ShortSendResult r = Send("POST /GetDeviceInfo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.outcome, ExchangeOutcome::NoInterface);
    EXPECT_EQ(r.note, kMsgSelectInterface);
    EXPECT_EQ(m_session.m_shortConn.strAddress, "127.0.0.1:" + m_port);
    EXPECT_EQ(m_session.PairSend("anything").outcome, ExchangeOutcome::NoInterface);
    EXPECT_EQ(m_sim.RequestCount(), 0u);
}

TEST_F(ShortSendTest, GetOffersPairAndSendWritesIt) {
    const ShortSendResult r = Send(Click("GetDateAndTime"));
    ASSERT_EQ(r.outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.offerPair);
    const std::string reply = devsim::CShortPortServer::GetReplyXml("GetDateAndTime");
    // The display form turns each CR LF into CR CR LF, as the status line prefix shows.
    EXPECT_EQ(r.displayReply.rfind("HTTP/1.1 200 OK\r\r\n", 0), 0u);
    // The length counts the reply as sent; the text after it is the converted display form.
    EXPECT_EQ(r.pairRequestText, FormatShortRequestHeader("SetDateAndTime", kAdminAuth, "127.0.0.1",
                                                          true, reply.size()) +
                                     ReplyToDisplay(reply));
    EXPECT_EQ(m_session.m_strPairPath, "SetDateAndTime");

    const PairSendResult p = m_session.PairSend(r.pairRequestText);
    EXPECT_EQ(p.outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(p.status, 200);
    auto wire = m_sim.LastRequest();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->path, "/SetDateAndTime");
    // The wire body is the display form that was shown, followed by the client's CR LF CR LF.
    EXPECT_EQ(wire->body, ReplyToDisplay(reply) + "\r\n\r\n");
    // Shown raw: CR LF line ends unchanged.
    EXPECT_EQ(p.rawReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The raw reply has no CR CR LF, so the display conversion is not applied to it.
    EXPECT_EQ(p.rawReply.find("\r\r\n"), std::string::npos);
    EXPECT_NE(p.rawReply.find("<statusString>"), std::string::npos);
}

TEST_F(ShortSendTest, ChannelPathPairsWithChannel) {
    const ShortSendResult r = Send(Click("GetImageConfig"));
    ASSERT_TRUE(r.offerPair);
    EXPECT_EQ(m_session.m_strPath, "GetImageConfig/1");
    // The pair inherits the Get's channel suffix.
    EXPECT_EQ(r.pairRequestText.rfind("POST /SetImageConfig/1 HTTP/1.1\r\n", 0), 0u);
    m_session.PairSend(r.pairRequestText);
    EXPECT_EQ(m_sim.LastRequest()->path, "/SetImageConfig/1");
}

// A Get that sends a body is not offered its pair, even though the catalogue names one.
TEST_F(ShortSendTest, BodyRequestNeverOffersPair) {
    const ShortSendResult r = Send(Click("GetVideoStreamConfig"));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.offerPair);
    EXPECT_TRUE(r.pairRequestText.empty());
    EXPECT_EQ(m_sim.LastRequest()->body, "<x/>\r\n\r\n");
}

// A refused request still shows the whole reply, headers and HTML body included, and offers no
// pair.
TEST_F(ShortSendTest, UnauthorisedIsShownWithHeaders) {
    const ShortSendResult r = Send(Click("GetDateAndTime", "wrong"));
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.offerPair);
    EXPECT_EQ(r.displayReply.rfind("HTTP/1.1 401 Unauthorized\r\r\n", 0), 0u) << r.displayReply;
    EXPECT_NE(r.displayReply.find("<html>"), std::string::npos);
}

TEST_F(ShortSendTest, WrongHostNeverReachesTheWire) {
    std::string text = Click("GetDateAndTime");
    text.replace(text.find("Host: 127.0.0.1"), 15, "Host: 127.0.0.9");
    const ShortSendResult r = Send(text);
    EXPECT_EQ(r.outcome, ExchangeOutcome::HostMismatch);
    EXPECT_TRUE(r.displayReply.empty());
    EXPECT_FALSE(r.offerPair);
    // Only the next, good request ever arrives.
    Send(Click("GetDeviceInfo"));
    // A count of one proves that the mismatched request was never sent.
    EXPECT_EQ(m_sim.RequestCount(), 1u);
    EXPECT_EQ(m_sim.LastRequest()->path, "/GetDeviceInfo");
}

// The pair follows the path as edited on the request line, not the clicked item.
TEST_F(ShortSendTest, EditedPathFindsItsOwnPair) {
    std::string text = Click("GetDeviceInfo");
    // 13 is the length of "GetDeviceInfo"; its first occurrence is on the request line.
    text.replace(text.find("GetDeviceInfo"), 13, "GetDateAndTime");
    const ShortSendResult r = Send(text);
    EXPECT_EQ(m_session.m_strPath, "GetDateAndTime");
    ASSERT_TRUE(r.offerPair);
    EXPECT_EQ(r.pairRequestText.rfind("POST /SetDateAndTime HTTP/1.1", 0), 0u);
}

TEST_F(ShortSendTest, ClosedPortFailsAndShowsNothing) {
    // ClosedPort gives a port with nothing listening, so connecting fails.
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    const std::string closedPort = closed.text();

    const std::string text =
        m_session.Click(m_catalogue, "GetDateAndTime", "127.0.0.1", closedPort, "admin", "580297")
            .value();
    const ShortSendResult r = m_session.ShortSend(m_catalogue, "127.0.0.1", closedPort, text);
    EXPECT_EQ(r.outcome, ExchangeOutcome::SendFailed);
    EXPECT_TRUE(r.displayReply.empty());
    EXPECT_FALSE(r.offerPair);
}

TEST_F(ShortSendTest, InvalidReplyShowsEmptyAndOffersEmptyPairBody) {
    // When the reply is not valid UTF-8, the display is empty, yet the pair is still offered with
    // an empty body: the text ends right after the header block's blank line.
    m_sim.SetShape(devsim::ShortReplyShape::InvalidUtf8);
    const ShortSendResult r = Send(Click("GetDateAndTime"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.displayReply.empty());
    ASSERT_TRUE(r.offerPair);
    EXPECT_NE(r.pairRequestText.find("Content-Length: "), std::string::npos);
    EXPECT_EQ(r.pairRequestText.substr(r.pairRequestText.size() - 4), "\r\n\r\n");
}

// Replies that break off are shown as far as they came with a line saying so, and their
// fragment is never offered as the body of the paired request.
TEST(ShortSendBrokenOff, FragmentIsShownAndNeverPaired) {
    const std::string fragment = "<?xml version=\"1.0\"?>\r\n<config>\r\n\t<timeZone>";
    // The server announces 1000 body bytes, sends only the fragment, then resets the connection.
    CannedReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + fragment,
                             CannedReplyServer::End::Reset);
    ASSERT_GT(server.Port(), 0);
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
    CShortSession session;
    const std::string text =
        session
            .Click(catalogue, "GetDateAndTime", "127.0.0.1", server.PortText(), "admin", "580297")
            .value();
    const ShortSendResult r = session.ShortSend(catalogue, "127.0.0.1", server.PortText(), text);
    EXPECT_EQ(r.outcome, ExchangeOutcome::BrokenOff);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.offerPair);
    EXPECT_EQ(r.pairRequestText, "");
    const std::string note =
        "The reply broke off after " + std::to_string(fragment.size()) + " of 1000 body bytes.";
    EXPECT_EQ(r.note, note);
    // The display is the converted partial reply, then CR LF and the note.
    EXPECT_EQ(r.displayReply,
              ReplyToDisplay("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + fragment) +
                  "\r\n" + note);
    // The raw reply keeps the fragment as received, without conversion.
    EXPECT_EQ(r.rawReply.substr(r.rawReply.size() - fragment.size()), fragment);
}

// A fragment cut inside a UTF-8 character still shows everything before that character.
TEST(ShortSendBrokenOff, CutCharacterDoesNotHideTheRest) {
    const std::string fragment = "<name>\xE4\xBD\xA0\xE5";  // one whole CJK character, one cut
    // Closing instead of resetting also ends as BrokenOff.
    CannedReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n" + fragment,
                             CannedReplyServer::End::Close);
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    CShortSession session;
    const std::string text =
        session.Click(catalogue, "GetName", "127.0.0.1", server.PortText(), "admin", "580297")
            .value();
    const ShortSendResult r = session.ShortSend(catalogue, "127.0.0.1", server.PortText(), text);
    ASSERT_EQ(r.outcome, ExchangeOutcome::BrokenOff);
    // The complete character survives in the display and only the trailing cut byte is dropped
    // before the note.
    EXPECT_NE(r.displayReply.find(ReplyToDisplay("<name>\xE4\xBD\xA0") + "\r\nThe reply broke off"),
              std::string::npos)
        << r.displayReply;
}

// The limit reached after the whole request went out is not "Send fail": it may have been applied.
TEST(ShortSendNoReply, SilentDeviceAfterTheRequestSaysItWasSent) {
    // Hold makes the server read the request and then stay silent.
    CannedReplyServer server("", CannedReplyServer::End::Hold);
    TestDir dir;
    CCatalogue catalogue(dir.path(), "580297");
    CShortSession session;
    // A 1000 ms receive limit appears in the note as "1 s".
    session.m_shortConn.receiveTimeoutMs = 1000;
    const std::string text =
        session.Click(catalogue, "Reboot", "127.0.0.1", server.PortText(), "admin", "580297")
            .value();
    const ShortSendResult r = session.ShortSend(catalogue, "127.0.0.1", server.PortText(), text);
    EXPECT_EQ(r.outcome, ExchangeOutcome::NoReply);
    EXPECT_EQ(r.note, "No reply within 1 s; the request was sent and may have been applied");
    // One request read proves the request was delivered before the wait ran out.
    EXPECT_EQ(server.RequestsRead(), 1);
    EXPECT_TRUE(r.displayReply.empty());
    EXPECT_FALSE(r.offerPair);
}

}  // namespace
