// The long connection driven through the window against the simulated device.
#include "WindowFixture.h"

#include <QLabel>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "devicesim/LongPortServer.h"
#include "devicesim/SamplePicture.h"
#include "devicesim/SmartEventBuilder.h"
#include "tests/SmallDisk.h"
#include "tests/StalledPeer.h"

namespace fs = std::filesystem;

namespace {
const char* const kSetFile = "protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml";
const char* const kAlarmFile = "protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml";
const std::string kOldAddress = "192.0.2.10:8888";

std::string Subscription(const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n<serverAddress><![CDATA[" +
           kOldAddress + "]]></serverAddress>\r\n<note>" + extra + " " + kOldAddress +
           "</note>\r\n</config>\r\n";
}

class LongWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(0));
        server.SetServerAddress("127.0.0.1:9999");
        dir.Write(kSetFile, Subscription());
        dir.Write(kAlarmFile, Subscription("alarm"));
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.longPort = QString::number(server.Port());
        Open(s);
    }
    void TearDown() override {
        dlg.reset();
        server.Stop();
    }
    void Pick(const char* stem) {
        ChooseModule("Subscribe");
        ClickRow(stem);
    }
    std::string Response() const { return Pane("responseEdit")->toPlainText().toStdString(); }
    devsim::CLongPortServer server;
};
}  // namespace

TEST_F(LongWindowTest, SendConnectsOnceAndSendsEachPress) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    const std::string request = PaneText("requestEdit");
    const std::string body = TestDir::Read(dir / kAlarmFile);
    EXPECT_EQ(request,
              "POST /AlarmStatus HTTP/1.1\r\nAuthorization: Basic YWRtaW46NTgwMjk3\r\nUser-Agent: "
              "DidUvoz\r\n"
              "Host: 127.0.0.1\r\nContent-Length: " +
                  std::to_string(body.size()) +
                  "\r\nConnection: keep-alive\r\nKeep-Alive: 300 \r\n\r\n" + body);
    ClickButton("longSendButton");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(server.Received(), request + request);
    EXPECT_TRUE(seam.messages.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Response().find("200 OK") != std::string::npos; }));
}

TEST_F(LongWindowTest, LearntServerAddressGoesIntoLaterSubscriptionsButNeverSetSubscribe) {
    Pick("SUBSCRIBE_SetSubscribe_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dlg->LongConnection().ServerAddress() == "127.0.0.1:9999"; }));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Response().find("127.0.0.1:9999") != std::string::npos; }));

    Pick("SUBSCRIBE_AlarmStatus_test");
    const std::string alarm = PaneText("requestEdit");
    EXPECT_EQ(alarm.find(kOldAddress), std::string::npos) << alarm;
    EXPECT_NE(alarm.find("<![CDATA[127.0.0.1:9999]]>"), std::string::npos);
    EXPECT_NE(alarm.find("alarm 127.0.0.1:9999"), std::string::npos);

    Pick("SUBSCRIBE_SetSubscribe_test");
    EXPECT_NE(PaneText("requestEdit").find(kOldAddress), std::string::npos);
}

TEST_F(LongWindowTest, EditedPaneGoesOutAsEditedAndNonAsciiLengthIsTheFileSize) {
    const std::string body = "<?xml version=\"1.0\"?>\r\n<config><name>前门</name></config>\r\n";
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Name_test.xml", body);
    Pick("SUBSCRIBE_Name_test");
    EXPECT_NE(
        PaneText("requestEdit").find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
        std::string::npos);
    QPlainTextEdit* pane = Pane("requestEdit");
    pane->setFocus();
    pane->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane, "X");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(1, 5000) || server.WaitForReceived(10, 5000));
    ASSERT_TRUE(server.WaitForReceived(PaneText("requestEdit").size(), 5000));
    const std::string sent = server.Received();
    EXPECT_EQ(sent.substr(sent.size() - 1), "X");
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(sent.find("前门"), std::string::npos);
}

TEST_F(LongWindowTest, EmptyMissingOrCancelledFileChangesNothing) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Empty_test.xml", "");
    Pick("SUBSCRIBE_AlarmStatus_test");
    const std::string before = PaneText("requestEdit");
    ClickRow("SUBSCRIBE_Empty_test");
    EXPECT_EQ(PaneText("requestEdit"), before);
    seam.nextFile.clear();
    ClickButton("selectProtocolButton");
    EXPECT_EQ(PaneText("requestEdit"), before);
    seam.nextFile = QString::fromStdString(dir / "nowhere/SUBSCRIBE_X_test.xml");
    ClickButton("selectProtocolButton");
    EXPECT_EQ(PaneText("requestEdit"), before);
    seam.nextFile = QString::fromStdString(dir / kSetFile);
    ClickButton("selectProtocolButton");
    EXPECT_EQ(PaneText("requestEdit").rfind("POST /SetSubscribe HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(LongWindowTest, RefusedConnectionShowsConnectFailThenSendFail) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    server.Stop();
    ClickButton("longSendButton");
    EXPECT_EQ(seam.messages,
              (std::vector<std::string>{
                  "Connect fail, Please Check the IP/Username/Password/LongPort !", "Send fail"}));
}

TEST_F(LongWindowTest, APortOutOfRangeIsRefusedBeforeConnecting) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    // The first one's low 16 bits are the server's port.
    for (const std::string& port : {std::to_string(server.Port() + 65536), std::string("0")}) {
        if (!Edit("longPortEdit")->isEnabled()) ClickButton("changePortButton");
        Edit("longPortEdit")->clear();
        QTest::keyClicks(Edit("longPortEdit"), QString::fromStdString(port));
        seam.messages.clear();
        ClickButton("longSendButton");
        EXPECT_EQ(seam.messages,
                  std::vector<std::string>{"The long port \"" + port +
                                           "\" is not a port number from 1 to 65535."});
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(LongWindowTest, ConnectChecksUserPasswordAndAddressInOrder) {
    struct Case {
        const char* user;
        const char* password;
        const char* ip;
        const char* message;
        const char* focus;
    };
    const Case cases[] = {
        {"", "", "127.0.0.1", "Please input username", "userEdit"},
        {"admin", "", "127.0.0.1", "Please input password", "passwordEdit"},
        {"admin", "pw", "0.0.0.0", "Please input device's IP", "ipEdit"},
    };
    for (const Case& c : cases) {
        if (!Edit("ipEdit")->isEnabled()) ClickButton("changeIdentityButton");
        Edit("userEdit")->setText(QString::fromUtf8(c.user));
        Edit("passwordEdit")->setText(QString::fromUtf8(c.password));
        Edit("ipEdit")->setText(QString::fromUtf8(c.ip));
        seam.messages.clear();
        dlg->Connect();
        WaitIdle();
        EXPECT_EQ(seam.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(dlg->focusWidget(), Find<QWidget>(c.focus)) << c.focus;
        // From the button, the failed send is reported after the check's own message.
        seam.messages.clear();
        ClickButton("longSendButton");
        EXPECT_EQ(seam.messages, (std::vector<std::string>{c.message, "Send fail"}));
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(LongWindowTest, PushedMessagesAreShownAndSmartEventPicturesSaved) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForClient(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Response().find("200 OK") != std::string::npos; }));

    const std::string alarm = devsim::BuildAlarmMessage(3);
    ASSERT_TRUE(server.Push(alarm, 7, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Response().rfind("POST ", 0) == 0; }));

    devsim::SmartEventSpec ev;
    ev.smartType = "VFD";
    ev.sourcePicture = devsim::MakeJpeg(64, 48, 1);
    ev.targets = {{devsim::MakeJpeg(32, 32, 2)}, {devsim::MakeJpeg(32, 32, 3)}};
    ev.wrapColumn = 76;
    ev.minMessageSize = 30000;
    ASSERT_TRUE(server.Push(devsim::BuildSmartEventMessage(ev), 4096, 0));
    const fs::path picDir = fs::path(dir.path()) / "pic" / "VFD";
    std::vector<std::string> expected = {*ev.sourcePicture, ev.targets[0].picture,
                                         ev.targets[1].picture};
    std::sort(expected.begin(), expected.end());
    // A picture's file exists before its last byte is written: wait for the contents.
    auto pictures = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::directory_iterator(picDir, ec); !ec && it != fs::directory_iterator();
             ++it)
            found.push_back(TestDir::Read(it->path().string()));
        std::sort(found.begin(), found.end());
        return found;
    };
    (void)QTest::qWaitFor([&] { return pictures() == expected; });
    EXPECT_EQ(pictures(), expected);

    // Every received byte is in the log, in order.
    dlg.reset();
    const std::string log = TestDir::Read(dir / "ApiLog.txt");
    EXPECT_NE(log.find(alarm), std::string::npos);
    EXPECT_NE(log.find(devsim::BuildSmartEventMessage(ev).substr(0, 200)), std::string::npos);
}

// A read-only data folder: messages still come and show, and the pane, the history and the
// status bar say what could not be kept, with the path and the reason, once per place.
TEST_F(LongWindowTest, AReadOnlyDataFolderIsSaidOnceAndMessagesStillShow) {
    dlg.reset();
    SmallDisk disk;
    if (disk.path().empty()) GTEST_SKIP() << disk.Why();
    fs::create_directories(fs::path(disk / kAlarmFile).parent_path());
    std::ofstream(disk / kAlarmFile) << Subscription("alarm");
    ASSERT_TRUE(disk.MakeReadOnly());
    AppSettings s = Settings();
    s.dataDir = QString::fromStdString(disk.path());
    s.ip = QStringLiteral("127.0.0.1");
    s.longPort = QString::number(server.Port());
    Open(s);

    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    const std::string logNote =
        "Received bytes not kept: cannot write " + disk / "ApiLog.txt" + ": Read-only file system";
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return Response().find("200 OK") != std::string::npos &&
               Response().find(logNote) != std::string::npos;
    })) << Response();

    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(1) + devsim::BuildAlarmMessage(2), 300, 1));
    history::CMessageHistory& h = dlg->History();
    auto rowsOf = [&](history::Kind kind) {
        std::vector<std::string> notes;
        for (std::size_t i = 0; i < h.Count(); ++i)
            if (h.Row(i)->kind == kind) notes.push_back(h.Row(i)->note);
        return notes;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsOf(history::Kind::Pushed).size() == 2; }));
    const std::vector<std::string> notes = {
        "Connected to 127.0.0.1:" + std::to_string(server.Port()),
        "Message bytes not kept: cannot write " + disk / "ApiSpool.bin" +
            ": Read-only file system; the history lists the message without its bytes.",
        logNote + "; messages are still shown, but the log lacks them."};
    EXPECT_EQ(rowsOf(history::Kind::Note), notes);
    QLabel* status = Find<QLabel>("receivedLabel");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return status->text().contains(QStringLiteral("not kept"));
    })) << status->text().toStdString();
}

TEST_F(LongWindowTest, DroppedBytesAreNotedInThePaneAndFramingRecovers) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Response().find("200 OK") != std::string::npos; }));
    const std::string alarm = devsim::BuildAlarmMessage(2);
    ASSERT_TRUE(server.Push("POST /bad HTTP/1.1\r\nContent-Length: abc\r\n\r\nnoise\r\n" + alarm));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Response().rfind("POST /SendAlarmStatus", 0) == 0; }))
        << Response();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Response().find("Dropped") != std::string::npos; }))
        << Response();
    // The message after the bad one is shown whole.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return Response().find(alarm.substr(alarm.find("\r\n\r\n") + 4)) != std::string::npos;
    })) << Response();
}

TEST_F(LongWindowTest, DeviceClosingIsShownAndTheNextSendReconnects) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    server.CloseClient();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LongConnection().IsDisconnected(); }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Response().find(kMsgDeviceClosed) != std::string::npos; }));
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(LongWindowTest, TypingInTheUserNameClosesTheConnection) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    ASSERT_FALSE(dlg->LongConnection().IsDisconnected());
    ClickButton("changeIdentityButton");
    Edit("userEdit")->setFocus();
    QTest::keyClicks(Edit("userEdit"), "x");
    EXPECT_TRUE(dlg->LongConnection().IsDisconnected());
    Pick("SUBSCRIBE_AlarmStatus_test");
    EXPECT_NE(PaneText("requestEdit").find("Authorization: Basic YWRtaW54OjU4MDI5Nw==\r\n"),
              std::string::npos);
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(LongWindowTest, ClosingTheWindowWithABlockedReceiverReturnsPromptly) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    // Half a message leaves the receiver waiting for the rest.
    ASSERT_TRUE(server.Push("POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc"));
    ASSERT_TRUE(server.WaitForClient(1000));
    const auto start = std::chrono::steady_clock::now();
    dlg->close();
    dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LongWindowTest, OneLetterChangedInAnLfFileChangesOnlyThatByteOnTheWire) {
    const std::string body =
        "<?xml version=\"1.0\"?>\n<config>\n<serverAddress><![CDATA[" + kOldAddress +
        "]]></serverAddress>\n<alarmList type=\"list\">\n</alarmList>\n</config>\n";
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Lf_test.xml", body);
    Pick("SUBSCRIBE_Lf_test");
    const std::string before = PaneText("requestEdit");
    QPlainTextEdit* pane = Pane("requestEdit");
    pane->setFocus();
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(int(pane->toPlainText().indexOf(QStringLiteral("list\""))));
    pane->setTextCursor(cursor);
    QTest::keyClick(pane, Qt::Key_Delete);
    QTest::keyClicks(pane, "L");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForReceived(before.size(), 5000));
    const std::string sent = server.Received();
    ASSERT_EQ(sent.size(), before.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) differing += sent[i] != before[i];
    EXPECT_EQ(differing, 1u);
    EXPECT_NE(sent.find("type=\"List\""), std::string::npos);
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
}

TEST_F(LongWindowTest, EscapeNeverEndsTheConsoleAndCtrlQDoes) {
    Pick("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    ClickButton("changeIdentityButton");
    // Shortcuts reach the active window only.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    for (QWidget* w :
         {static_cast<QWidget*>(Edit("userEdit")), static_cast<QWidget*>(Pane("requestEdit")),
          static_cast<QWidget*>(List()), static_cast<QWidget*>(Button("longSendButton")),
          static_cast<QWidget*>(dlg.get())}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible()) << w->objectName().toStdString();
    }
    EXPECT_FALSE(dlg->LongConnection().IsDisconnected());
    QTest::keyClick(dlg.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(LongWindowTest, SendToADeviceThatStopsReadingFailsAndLeavesTheWindowDisconnected) {
    // Lines of Base64 width: far more than the socket buffers between the two ends hold.
    std::string big;
    while (big.size() < 8 * 1024 * 1024) big += std::string(76, 'x') + "\r\n";
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Big_test.xml", big);
    const struct {
        const char* name;
        int sendTimeoutMs;
        bool changeSetting;  // ended by the Disconnect of a setting change, not the deadline
    } cases[] = {
        {"deadline", 200, false},
        {"setting change", 600000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StalledPeer peer;
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.longPort = QString::fromStdString(peer.text());
        Open(s);
        seam.messages.clear();
        dlg->LongConnection().sendTimeoutMs = c.sendTimeoutMs;
        Pick("SUBSCRIBE_Big_test");
        ClickButton("longSendButton");
        // The click has returned while the write waits: the window still answers.
        EXPECT_TRUE(seam.messages.empty());
        const int peerFd = peer.Accept(5000);
        ASSERT_GE(peerFd, 0);
        if (c.changeSetting) {
            ASSERT_TRUE(StalledPeer::WaitForData(peerFd, 5000));
            ClickButton("changePortButton");
            Edit("longPortEdit")->setFocus();
            QTest::keyClicks(Edit("longPortEdit"), "1");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seam.messages.empty(); }, 10000));
        EXPECT_EQ(seam.messages, std::vector<std::string>{"Send fail"});
        EXPECT_TRUE(dlg->LongConnection().IsDisconnected());
        dlg.reset();
    }
}
