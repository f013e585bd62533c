// The short connection driven through the window against the simulated device.
#include "WindowFixture.h"

#include <unistd.h>

#include <algorithm>

#include "app/ChunkView.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "devicesim/ShortPortServer.h"
#include "tests/CannedReplyServer.h"
#include "tests/FileMode.h"
#include "tests/TestPki.h"

#include <QCheckBox>
#include <QLabel>
#include <QTableView>

namespace {
// Each test gets a fresh simulated short-port server on a free port, with the window set to it and
// switched to the short kind.
class ShortWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start("127.0.0.1", 0));
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.shortPort = QString::number(server.Port());
        // Port 1 fills the long port field because these tests never open the long connection.
        s.longPort = QStringLiteral("1");  // never used here
        Open(s);
        ClickRadio("shortRadio");
    }
    void TearDown() override {
        dlg.reset();
        server.Stop();
    }
    devsim::CShortPortServer server;
};

// Returns the value of the first "name: " header, or an empty string if there is none; without a
// following CR LF the value runs to the end of the text.
std::string HeaderOf(const std::string& text, const std::string& name) {
    std::size_t at = text.find(name + ": ");
    if (at == std::string::npos) return "";
    std::size_t end = text.find("\r\n", at);
    return text.substr(at + name.size() + 2, end - at - name.size() - 2);
}
}  // namespace

TEST_F(ShortWindowTest, SendBeforeAnyClickAsksForAnInterface) {
    ClickButton("changeIdentityButton");
    ClickButton("shortSendButton");
    // The identity is locked before the send is refused, so clicking the change button first
    // leaves the fields disabled.
    EXPECT_EQ(seam.messages, std::vector<std::string>{"Please select the interface!"});
    EXPECT_FALSE(Edit("ipEdit")->isEnabled());  // locked first
    EXPECT_EQ(Button("changeIdentityButton")->text(), "Change IP/username/password");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ShortWindowTest, GetWithPairOffersTheSetAndSendWritesIt) {
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    const std::string request = PaneText("requestEdit");
    EXPECT_EQ(
        request.rfind("POST /GetDateAndTime HTTP/1.1\r\nAuthorization: Basic YWDoqZ12LLqvGaf4\r\n"
                      "User-Agent: DidUvoz\r\nHost: 127.0.0.1\r\n\r\n",
                      0),
        0u)
        << request;
    ClickButton("shortSendButton");
    // The first message, if any, explains why the send failed.
    ASSERT_TRUE(seam.messages.empty()) << seam.messages.front();
    const std::string reply = PaneText("responseEdit");
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<timeZone>"), std::string::npos);

    ASSERT_TRUE(Button("pairSendButton")->isEnabled());
    EXPECT_TRUE(Pane("pairRequestEdit")->isEnabled());
    const std::string pair = PaneText("pairRequestEdit");
    EXPECT_EQ(pair.rfind("POST /SetDateAndTime HTTP/1.1\r\n", 0), 0u) << pair;
    const std::string body = devsim::CShortPortServer::GetReplyXml("GetDateAndTime");
    // The offered Set carries the Get reply's XML as its body, so its Content-Length is that XML's
    // size.
    EXPECT_EQ(HeaderOf(pair, "Content-Length"), std::to_string(body.size()));

    ClickButton("pairSendButton");
    auto last = server.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->path, "/SetDateAndTime");
    EXPECT_NE(last->body.find("<timeZone>"), std::string::npos);
    EXPECT_NE(PaneText("pairResponseEdit").find("200 OK"), std::string::npos);
}

// The switch leaves the panes as they are, but the long kind never sends the short kind's pair.
TEST_F(ShortWindowTest, AnOfferedPairIsSendableOnlyInTheShortKind) {
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    ASSERT_TRUE(Button("pairSendButton")->isEnabled());
    const std::string pair = PaneText("pairRequestEdit");
    const std::size_t sent = server.RequestCount();

    ClickRadio("longRadio");
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());
    EXPECT_EQ(PaneText("pairRequestEdit"), pair);
    // Called directly because a default-button press reaches the slot without the disabled button;
    // it must send nothing and leave the window idle.
    dlg->OnPairSend();  // as a default-button press would
    EXPECT_FALSE(dlg->IsBusy());
    EXPECT_EQ(server.RequestCount(), sent);

    ClickRadio("shortRadio");
    EXPECT_TRUE(Button("pairSendButton")->isEnabled());
    ClickButton("pairSendButton");
    EXPECT_EQ(server.RequestCount(), sent + 1);
}

TEST_F(ShortWindowTest, NonAsciiReplyIsShownAsText) {
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    ClickButton("shortSendButton");
    // The reply holds UTF-8 text that must appear decoded in the pane.
    EXPECT_TRUE(Pane("responseEdit")->toPlainText().contains(QString::fromUtf8("前门摄像机")));
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());  // no pair for this one
}

TEST_F(ShortWindowTest, BodyRequestNeverOffersAPairAndCarriesItsBody) {
    ChooseModule("PTZ");
    ClickRow("PtzControl");
    const std::string request = PaneText("requestEdit");
    EXPECT_EQ(request.rfind("POST /PtzControl/1/Up HTTP/1.1\r\n", 0), 0u) << request;
    ClickButton("shortSendButton");
    auto last = server.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->path, "/PtzControl/1/Up");
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    // The server's recorded body is the pane's body, everything after the blank line, followed by
    // CR LF CR LF.
    EXPECT_EQ(last->body, body + "\r\n\r\n");
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());
}

TEST_F(ShortWindowTest, UnauthorisedReplyIsShownWithHeadersAndNoPair) {
    // Credentials the window does not use make the server answer 401; that reply is shown as text,
    // with no message box.
    server.SetCredentials("admin", "other");
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    const std::string reply = PaneText("responseEdit");
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(ShortWindowTest, EditedHostIsRefusedWithNothingOnTheWire) {
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    // The user overtypes the last digit of the Host value.
    QPlainTextEdit* pane = Pane("requestEdit");
    pane->setFocus();
    QTextCursor cursor = pane->textCursor();
    // "Host: " is 6 characters and the address 9, so offset 14 is the last "1", which the delete
    // and the typed "2" turn into 127.0.0.2.
    cursor.setPosition(int(pane->toPlainText().indexOf(QStringLiteral("Host: 127.0.0.1")) + 14));
    pane->setTextCursor(cursor);
    QTest::keyClick(pane, Qt::Key_Delete);
    QTest::keyClicks(pane, "2");
    ASSERT_TRUE(pane->toPlainText().contains(QStringLiteral("Host: 127.0.0.2")));
    ClickButton("shortSendButton");
    EXPECT_EQ(seam.messages, std::vector<std::string>{"The host header fields error."});
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ShortWindowTest, APortOutOfRangeIsRefusedBeforeSending) {
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    // One port above 65535 and zero, one on each side of the allowed range; the change button is
    // clicked only if the field is still locked.
    for (const std::string& port : {std::to_string(server.Port() + 65536), std::string("0")}) {
        if (!Edit("shortPortEdit")->isEnabled()) ClickButton("changePortButton");
        Edit("shortPortEdit")->clear();
        QTest::keyClicks(Edit("shortPortEdit"), QString::fromStdString(port));
        seam.messages.clear();
        ClickButton("shortSendButton");
        EXPECT_EQ(seam.messages,
                  std::vector<std::string>{"The short port \"" + port +
                                           "\" is not a port number from 1 to 65535."});
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ShortWindowTest, ClosedPortGivesSendFail) {
    const int port = server.Port();
    // The port is kept before stopping, so the window still aims at it and finds it closed.
    server.Stop();
    ASSERT_GT(port, 0);
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    ClickButton("shortSendButton");
    EXPECT_EQ(seam.messages, std::vector<std::string>{
                                 "Send fail, Please Check the IP/Username/Password/ShortPort !"});
    // A failed send leaves the response pane empty.
    EXPECT_EQ(PaneText("responseEdit"), "");
}

TEST_F(ShortWindowTest, AuthenticationChoiceComposesAndAnswersDigest) {
    auto* auth = Find<QComboBox>("authCombo");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->accessibleName(), "Authentication");
    EXPECT_EQ(auth->currentText(), "Basic");
    // The server now wants MD5 Digest, so Basic alone gets 401 while Digest and Auto get through.
    server.SetDigest(devsim::DigestAlgorithm::Md5);
    ChooseModule("System");

    const struct {
        const char* scheme;
        const char* shownAuthorization;
        const char* replyStatus;
    } rows[] = {
        {"Basic", "Basic YWDoqZ12LLqvGaf4", "401 Unauthorized"},
        {"Digest", kDigestAuthorizationNote, "200 OK"},
        {"Auto", "Basic YWDoqZ12LLqvGaf4", "200 OK"},
    };
    for (const auto& r : rows) {
        auth->setCurrentText(r.scheme);
        ClickRow("GetDateAndTime");
        EXPECT_EQ(HeaderOf(PaneText("requestEdit"), "Authorization"), r.shownAuthorization)
            << r.scheme;
        ClickButton("shortSendButton");
        EXPECT_NE(PaneText("responseEdit").find(r.replyStatus), std::string::npos)
            << r.scheme << ": " << PaneText("responseEdit");
    }
    // The paired send answers the challenge too.
    ASSERT_TRUE(Button("pairSendButton")->isEnabled());
    ClickButton("pairSendButton");
    EXPECT_NE(PaneText("pairResponseEdit").find("200 OK"), std::string::npos);
    EXPECT_EQ(server.LastRequest()->path, "/SetDateAndTime");
}

TEST_F(ShortWindowTest, HttpsVerifiesWithTheChosenCaFile) {
    TestDir pkiDir;
    TestPkiFiles pki;
    ASSERT_TRUE(MakeTestPki(pkiDir.path(), pki));
    devsim::CShortPortServer tls;
    tls.SetTls(pki.goodCert, pki.goodKey);
    ASSERT_TRUE(tls.Start());
    Edit("shortPortEdit")->setText(QString::number(tls.Port()));

    auto* https = Find<QCheckBox>("httpsCheck");
    auto* insecure = Find<QCheckBox>("insecureCheck");
    ASSERT_TRUE(https && insecure);
    EXPECT_FALSE(https->isChecked());
    EXPECT_FALSE(insecure->isChecked());
    https->setChecked(true);
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    ClickButton("shortSendButton");
    ASSERT_EQ(seam.messages.size(), 1u);
    // Without a CA file the server's certificate is refused as from an unknown CA, and one message
    // says so.
    EXPECT_NE(seam.messages[0].find("unknown CA"), std::string::npos) << seam.messages[0];

    seam.nextCaFile = QString::fromStdString(pki.caCert);
    ClickButton("caFileButton");
    // The label shows only the chosen file's name.
    EXPECT_EQ(Find<QLabel>("caFileLabel")->text(), "ca.pem");
    ClickButton("shortSendButton");
    // No second message appears once the CA file lets the certificate be verified.
    EXPECT_EQ(seam.messages.size(), 1u) << seam.messages.back();
    EXPECT_NE(PaneText("responseEdit").find("200 OK"), std::string::npos);
    EXPECT_FALSE(Find<QLabel>("insecureNote")->isVisible());
    insecure->setChecked(true);
    EXPECT_TRUE(Find<QLabel>("insecureNote")->isVisible());
    // Said where the connection's state is read.
    EXPECT_TRUE(Find<QWidget>("statusBar")->isAncestorOf(Find<QLabel>("insecureNote")));
}

// Devices that misbehave once, exactly so, seen through the window.
class MisbehavingDeviceWindowTest : public WindowTest {
protected:
    void OpenAt(const CannedReplyServer& server, double replyTimeout = 10) {
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.shortPort = QString::fromStdString(server.PortText());
        s.longPort = QStringLiteral("1");  // never used here
        s.replyTimeoutSeconds = replyTimeout;
        Open(s);
        ClickRadio("shortRadio");
    }
};

TEST_F(MisbehavingDeviceWindowTest, BrokenOffReplyIsShownWithItsLineAndNotPaired) {
    // The reply promises 1000 body bytes, sends 44 and resets the connection.
    CannedReplyServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(44, 'f'),
        CannedReplyServer::End::Reset);
    OpenAt(server);
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    EXPECT_TRUE(seam.messages.empty());
    const std::string reply = PaneText("responseEdit");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
    // The 44 bytes that arrived are shown, followed by a line telling how far the body got.
    EXPECT_NE(
        reply.find(std::string(44, 'f') + "\r\nThe reply broke off after 44 of 1000 body bytes."),
        std::string::npos)
        << reply;
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());
    EXPECT_EQ(PaneText("pairRequestEdit"), "");
}

TEST_F(MisbehavingDeviceWindowTest, NoReplyAfterSendingIsNotSendFail) {
    // The server reads the request and never answers; with a 1 s timeout the window reports that
    // the request may have been applied, not a send failure.
    CannedReplyServer server("", CannedReplyServer::End::Hold);
    OpenAt(server, 1);
    ChooseModule("Maintain");
    ClickRow("Reboot");
    ClickButton("shortSendButton");
    const std::string said = "No reply within 1 s; the request was sent and may have been applied";
    EXPECT_EQ(seam.messages, std::vector<std::string>{said});
    EXPECT_EQ(server.RequestsRead(), 1);
    // The pane and the history keep what happened after the box is gone.
    EXPECT_EQ(PaneText("responseEdit"), said);
    history::CMessageHistory& h = dlg->History();
    // The history keeps the sent request and then a note with the same text as the message.
    ASSERT_EQ(h.Count(), 2u);
    EXPECT_EQ(h.Row(0)->kind, history::Kind::Request);
    EXPECT_EQ(h.Row(1)->kind, history::Kind::Note);
    EXPECT_EQ(h.Row(1)->note, said);
}

TEST_F(MisbehavingDeviceWindowTest, HugeInterfaceFileIsRefusedOnClick) {
    const std::string huge = dir.Write("protocol_short/Device/SetHuge.xml", "<x/>");
    // Truncating to 2^40 bytes gives a sparse file of 1099511627776 bytes without writing data,
    // well over the 16 MiB limit.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);  // sparse: nothing is written
    const std::string hugeSub =
        dir.Write("protocol_long/Subscribe/SUBSCRIBE_Huge_test.xml", "<x/>");
    ASSERT_EQ(::truncate(hugeSub.c_str(), off_t{1} << 40), 0);
    CannedReplyServer server("", CannedReplyServer::End::Close);
    OpenAt(server);
    ChooseModule("Device");
    ClickRow("SetHuge");
    const std::string refusal =
        "The file " + huge +
        " is 1099511627776 bytes; request files over 16777216 bytes (16 MiB) are not read.";
    EXPECT_EQ(seam.messages, std::vector<std::string>{refusal});
    // The refused file leaves no request in the pane, so a later send asks for an interface.
    EXPECT_EQ(PaneText("requestEdit"), "");
    ClickButton("shortSendButton");
    EXPECT_EQ(seam.messages.back(), "Please select the interface!");
    EXPECT_EQ(server.RequestsRead(), 0);

    // The long kind's subscription files are checked against the same size limit.
    ClickRadio("longRadio");
    ChooseModule("Subscribe");
    ClickRow("SUBSCRIBE_Huge_test");
    EXPECT_EQ(seam.messages.back(),
              "The file " + hugeSub +
                  " is 1099511627776 bytes; request files over 16777216 bytes (16 MiB) are "
                  "not read.");
}

TEST_F(ShortWindowTest, RepliesAreSingleSpacedAndKeptByteForByte) {
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    const std::string reply = PaneText("responseEdit");
    // The reply holds CR CR LF line ends, the case this test is about.
    ASSERT_NE(reply.find("\r\r\n"), std::string::npos) << reply;
    // One line break per CR CR LF: as many lines as LFs, plus the last.
    const auto lines = std::count(reply.begin(), reply.end(), '\n') + 1;
    EXPECT_EQ(Pane("responseEdit")->document()->blockCount(), lines);
    EXPECT_FALSE(Pane("responseEdit")->toPlainText().contains(QLatin1Char('\r')));
}

TEST_F(ShortWindowTest, EditingThePairedRequestChangesOnlyTheEditedByte) {
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    ASSERT_TRUE(Button("pairSendButton")->isEnabled());
    const std::string before = PaneText("pairRequestEdit");
    ASSERT_NE(before.find("\r\r\n"), std::string::npos) << before;
    QPlainTextEdit* pane = Pane("pairRequestEdit");
    pane->setFocus();
    QTextCursor cursor = pane->textCursor();
    // "GMT+08" plus 5 is its "8", which the delete and the typed "9" turn into GMT+09.
    cursor.setPosition(int(pane->toPlainText().indexOf(QStringLiteral("GMT+08")) + 5));
    pane->setTextCursor(cursor);
    QTest::keyClick(pane, Qt::Key_Delete);
    QTest::keyClicks(pane, "9");
    std::string expected = before;
    // Only that one byte may differ; the CR CR LF line ends in the pane's bytes must stay as they
    // were.
    expected[expected.find("GMT+08") + 5] = '9';
    EXPECT_EQ(PaneText("pairRequestEdit"), expected);

    ClickButton("pairSendButton");
    auto last = server.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_NE(last->body.find("GMT+09:00"), std::string::npos);
    EXPECT_NE(last->body.find("\r\r\n"), std::string::npos) << last->body;
}

TEST_F(ShortWindowTest, EnterInASettingsFieldSendsNothing) {
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ClickButton("shortSendButton");
    ASSERT_TRUE(Button("pairSendButton")->isEnabled());
    const std::size_t sent = server.RequestCount();
    ClickButton("changeIdentityButton");
    ClickButton("changePortButton");
    for (const char* name :
         {"ipEdit", "userEdit", "passwordEdit", "longPortEdit", "shortPortEdit"}) {
        Edit(name)->setFocus();
        // Both Return and Enter are tried in each field, the user and password fields included
        // once unlocked.
        QTest::keyClick(Edit(name), Qt::Key_Return);
        QTest::keyClick(Edit(name), Qt::Key_Enter);
        EXPECT_EQ(server.RequestCount(), sent) << name;
    }
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(ShortWindowTest, ModifyPasswordLeavesItsPasswordsOnlyInThePane) {
    // With a 022 umask new files would be readable by others, so mode 0600 shows the window sets
    // the mode itself.
    const ScopedUmask usual(022);
    ChooseModule("Security");
    ClickRow("ModifyPassword");
    std::string request = PaneText("requestEdit");
    // The user types a new password (Base64 of "n3w") over the one the console filled in.
    const std::size_t field = request.find("<password><![CDATA[NTgwMjk3]]>");
    ASSERT_NE(field, std::string::npos) << request;
    request.replace(field + 19, 8, "bjN3");
    SetPaneBytes(Pane("requestEdit"), request);
    ClickButton("shortSendButton");
    const auto sent = server.LastRequest();
    ASSERT_TRUE(sent);
    ASSERT_NE(sent->body.find("bjN3"), std::string::npos);
    // The sent body has the typed value, while the pane still shows the request as composed.
    EXPECT_NE(PaneText("requestEdit").find("NTgwMjk3"), std::string::npos) << "shown as composed";

    CHistoryPane* history = dlg->HistoryPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->Model()->rowCount() >= 2; }));
    history->Table()->setCurrentIndex(history->Model()->index(0, 0));
    const std::string shown = Find<CChunkView>("inspectorRaw")->Text();
    // The inspector masks the old password field with asterisks.
    EXPECT_NE(shown.find("<oldPassword><![CDATA[********]]>"), std::string::npos) << shown;
    const std::string spool = dir / "ApiSpool.bin";
    const std::string exported = dir.Write("history.jsonl", "an older export");
    // An existing export readable by others is overwritten, so the test checks its mode is
    // narrowed to 0600 too.
    ASSERT_EQ(::chmod(exported.c_str(), 0644), 0);
    seam.nextSaveFile = QString::fromStdString(exported);
    ASSERT_TRUE(history->ExportJsonLines(false));
    seam.nextSaveFile = QString::fromStdString(dir / "message.txt");
    ASSERT_TRUE(dlg->SaveSelectedMessage());
    // The spool, the export and the saved message must hold neither the password values nor the
    // Authorization header value, and be readable only by their owner.
    for (const std::string& file : {spool, exported, dir / "message.txt"}) {
        SCOPED_TRACE(file);
        const std::string text = TestDir::Read(file);
        for (const char* secret : {"NTgwMjk3", "YWDoqZ12LLqvGaf4", "bjN3"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(ModeOf(file), 0600);
    }
    // The saved message is exactly what the inspector showed, masking included.
    EXPECT_EQ(TestDir::Read(dir / "message.txt"), shown);
}
