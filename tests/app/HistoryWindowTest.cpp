// The message history and its inspector, driven through the window against the simulated device.
#include "WindowFixture.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <filesystem>

#include "app/ChunkView.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SamplePicture.h"
#include "devicesim/SmartEventBuilder.h"
#include "tests/SmallDisk.h"

namespace {
const char* const kAlarmFile = "protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml";

class HistoryWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(0));
        dir.Write(kAlarmFile, "<?xml version=\"1.0\"?>\r\n<config><x>1</x></config>\r\n");
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.longPort = QString::number(server.Port());
        Open(s);
    }
    void TearDown() override {
        dlg.reset();
        server.Stop();
    }
    CHistoryPane* Pane() const { return dlg->HistoryPane(); }
    CHistoryModel* Model() const { return Pane()->Model(); }
    // Kind column texts of the visible rows.
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (int r = 0; r < Model()->rowCount(); ++r)
            kinds.push_back(
                Model()->index(r, CHistoryModel::KindColumn).data().toString().toStdString());
        return kinds;
    }
    bool WaitRows(int count) {
        return QTest::qWaitFor([&] { return Model()->rowCount() >= count; });
    }
    void Select(int row) { Pane()->Table()->setCurrentIndex(Model()->index(row, 0)); }
    std::string Raw() const { return Find<CChunkView>("inspectorRaw")->Text(); }
    // Sends the alarm subscription and waits for its reply's row, after the connect's and the
    // request's.
    void Subscribe() {
        ChooseModule("Subscribe");
        ClickRow("SUBSCRIBE_AlarmStatus_test");
        ClickButton("longSendButton");
        ASSERT_TRUE(WaitRows(3));
    }
    std::string Connected() const {
        return "Connected to 127.0.0.1:" + std::to_string(server.Port());
    }
    devsim::CLongPortServer server;
};
}  // namespace

TEST_F(HistoryWindowTest, EveryMessageIsOneRowInOrderHoweverTheStreamIsCut) {
    Subscribe();
    const std::string a1 = devsim::BuildAlarmMessage(1);
    const std::string a2 = devsim::BuildAlarmMessage(2);
    const std::string a3 = devsim::BuildAlarmMessage(3);
    ASSERT_TRUE(server.Push(a1, 5, 0));       // split into many reads
    ASSERT_TRUE(server.Push(a2 + a3, 0, 0));  // two in one write
    server.CloseClient();
    ASSERT_TRUE(WaitRows(7));
    Pane()->Refresh();
    EXPECT_EQ(Kinds(), (std::vector<std::string>{
                           Connected(), "request /AlarmStatus", "reply 200",
                           "pushed /SendAlarmStatus", "pushed /SendAlarmStatus",
                           "pushed /SendAlarmStatus", "The device closed the connection."}));
    // Each row's bytes are exactly what the device sent for it.
    const std::string expected[] = {a1, a2, a3};
    for (int i = 0; i < 3; ++i) {
        Select(3 + i);
        EXPECT_EQ(Raw(), expected[i]) << i;
    }
}

TEST_F(HistoryWindowTest, SentRequestIsShownWithItsCredentialsMaskedAndSavedExactly) {
    Subscribe();
    const std::string sent = server.Received();
    ASSERT_NE(sent.find("Authorization: Basic YWRtaW46NTgwMjk3"), std::string::npos);
    Select(1);
    std::string masked = sent;
    masked.replace(masked.find("YWRtaW46NTgwMjk3"), 16, "********");
    EXPECT_EQ(Raw(), masked);
    // The headers table has the masked value too.
    auto* headers = Find<QTableWidget>("inspectorHeaders");
    bool found = false;
    for (int r = 0; r < headers->rowCount(); ++r)
        if (headers->item(r, 0)->text() == QStringLiteral("Authorization")) {
            EXPECT_EQ(headers->item(r, 1)->text().toStdString(), "Basic ********");
            found = true;
        }
    EXPECT_TRUE(found);

    Select(2);  // the reply: saved byte for byte
    seam.nextSaveFile = QString::fromStdString(dir / "saved.bin");
    EXPECT_TRUE(dlg->SaveSelectedMessage());
    EXPECT_EQ(TestDir::Read(dir / "saved.bin"), Raw());
    EXPECT_EQ(Raw().rfind("HTTP/1.1 200", 0), 0u) << Raw();
    seam.nextSaveFile.clear();  // cancelled: nothing written
    EXPECT_FALSE(dlg->SaveSelectedMessage());
}

// The headers tab ends with a reply's latency, as its row gives it; a request has none.
TEST_F(HistoryWindowTest, TheInspectorShowsAReplysLatency) {
    Subscribe();
    auto* headers = Find<QTableWidget>("inspectorHeaders");
    auto latency = [headers]() -> QString {
        for (int r = 0; r < headers->rowCount(); ++r)
            if (headers->item(r, 0)->text() == QStringLiteral("Reply latency"))
                return headers->item(r, 1)->text();
        return {};
    };
    Select(2);
    const QString shown = Model()->index(2, CHistoryModel::LatencyColumn).data().toString();
    ASSERT_TRUE(shown.endsWith(QStringLiteral(" ms"))) << shown.toStdString();
    EXPECT_EQ(latency(), shown);
    EXPECT_EQ(headers->item(headers->rowCount() - 1, 0)->text(), QStringLiteral("Reply latency"));
    Select(1);
    EXPECT_TRUE(latency().isEmpty());
}

// On a full disk an export or a saved message is not left behind in part: the box and the
// history say which file and why.
TEST_F(HistoryWindowTest, AnExportTheDiskCannotTakeIsRemovedAndSaid) {
    Subscribe();
    SmallDisk disk;
    if (disk.path().empty()) GTEST_SKIP() << disk.Why();
    ASSERT_TRUE(disk.Fill(0));
    const struct {
        const char* name;
        std::function<bool()> write;
    } cases[] = {
        {"export.jsonl", [&] { return Pane()->ExportJsonLines(false); }},
        {"message.txt",
         [&] {
             Select(2);
             return dlg->SaveSelectedMessage();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seam.messages.clear();
        seam.nextSaveFile = QString::fromStdString(disk / c.name);
        EXPECT_FALSE(c.write());
        EXPECT_FALSE(std::filesystem::exists(disk / c.name));
        const std::string said = "Export not kept: cannot write " + disk / c.name +
                                 ": No space left on device; the file was removed.";
        EXPECT_EQ(seam.messages, std::vector<std::string>{said});
        const auto last = dlg->History().Row(dlg->History().Count() - 1);
        EXPECT_EQ(last->kind, history::Kind::Note);
        EXPECT_EQ(last->note, said);
    }
}

TEST_F(HistoryWindowTest, SmartEventRowHasItsPicturesAndWholeBytes) {
    Subscribe();
    devsim::SmartEventSpec ev;
    ev.smartType = "VFD";
    ev.sourcePicture = devsim::MakeJpeg(64, 48, 1);
    ev.targets = {{devsim::MakeJpeg(32, 32, 2)}};
    ev.minMessageSize = 5 * 1024 * 1024;  // one line of 5 MB
    const std::string event = devsim::BuildSmartEventMessage(ev);
    ASSERT_TRUE(server.Push(event, 65536, 0));
    ASSERT_TRUE(WaitRows(4));
    EXPECT_EQ(Kinds().back(), "smart event VFD");
    EXPECT_EQ(Model()->index(3, CHistoryModel::PicturesColumn).data().toInt(), 2);
    Select(3);
    EXPECT_EQ(Raw(), event);
    auto* pictures = Find<QListWidget>("inspectorPictures");
    ASSERT_EQ(pictures->count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(pictures->item(i)->icon().isNull()) << i;
        EXPECT_NE(pictures->item(i)->text().indexOf(QStringLiteral(".jpg")), -1);
    }
    // Find lands on the row that holds the first match, then on the next one.
    const std::string tail = event.substr(event.size() - 40, 20);
    const std::size_t first = event.find(tail);
    Find<QLineEdit>("inspectorFind")->setText(QString::fromStdString(tail));
    Pane()->FindNext();
    auto* raw = Find<CChunkView>("inspectorRaw");
    EXPECT_EQ(raw->currentIndex().row(), raw->RowOfOffset(first));
    Pane()->FindNext();
    const std::size_t second = event.find(tail, first + 1);
    EXPECT_EQ(raw->currentIndex().row(),
              raw->RowOfOffset(second == std::string::npos ? first : second));

    ClickButton("openPictureFolderButton");
    ASSERT_EQ(seam.openedFolders.size(), 1u);
    EXPECT_NE(seam.openedFolders[0].find("/pic"), std::string::npos);

    // Pretty view folds the pictures' Base64.
    Find<QTabWidget>("messageInspector")->setCurrentIndex(1);
    const std::string pretty = Find<CChunkView>("inspectorPretty")->Text();
    EXPECT_NE(pretty.find("[Base64, "), std::string::npos);
    EXPECT_LT(pretty.size(), 100000u);
}

TEST_F(HistoryWindowTest, FilterByKindAndTextAndClear) {
    Subscribe();
    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(1), 0, 0));
    ASSERT_TRUE(WaitRows(4));
    struct Case {
        int kind;
        std::string text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {CHistoryModel::Pushed, "", {"pushed /SendAlarmStatus"}},
        {CHistoryModel::Replies, "", {"reply 200"}},
        {CHistoryModel::Notes, "", {Connected()}},
        // Found in the message's bytes (the alarm's body), in any letter case.
        {CHistoryModel::AllKinds, "MOTIONalarm", {"pushed /SendAlarmStatus"}},
        {CHistoryModel::Requests, "motionAlarm", {}},
        {CHistoryModel::AllKinds, "no such text", {}},
        {CHistoryModel::AllKinds,
         "",
         {Connected(), "request /AlarmStatus", "reply 200", "pushed /SendAlarmStatus"}},
    };
    for (const Case& c : cases) {
        Find<QComboBox>("historyKindFilter")->setCurrentIndex(c.kind);
        Find<QLineEdit>("historyTextFilter")->setText(QString::fromStdString(c.text));
        EXPECT_EQ(Kinds(), c.rows) << c.kind << " " << c.text;
    }
    // A filtered view still takes in new rows that match.
    Find<QComboBox>("historyKindFilter")->setCurrentIndex(CHistoryModel::Pushed);
    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(2), 0, 0));
    ASSERT_TRUE(WaitRows(2));
    EXPECT_EQ(Kinds().size(), 2u);

    // Clear asks first: no, and every row stays; yes, and they go.
    ClickButton("clearHistoryButton");
    ASSERT_EQ(seam.questions.size(), 1u);
    EXPECT_NE(seam.questions[0].find("Clear the history"), std::string::npos);
    EXPECT_NE(dlg->History().Count(), 0u);
    seam.answerYes = true;
    ClickButton("clearHistoryButton");
    EXPECT_EQ(seam.questions.size(), 2u);
    EXPECT_EQ(Model()->rowCount(), 0);
    EXPECT_EQ(dlg->History().Count(), 0u);
}

// While rows arrive the list follows them, also after a filter was cleared; a row the user
// chose stays chosen and in view instead.
TEST_F(HistoryWindowTest, TheListFollowsNewRowsUnlessARowIsChosen) {
    Subscribe();
    QTableView* table = Pane()->Table();
    QScrollBar* bar = table->verticalScrollBar();
    auto pushAlarms = [&](int count) {
        const int before = Model()->rowCount();
        std::string many;
        for (int i = 0; i < count; ++i) many += devsim::BuildAlarmMessage(i + 1);
        ASSERT_TRUE(server.Push(many, 0, 0));
        ASSERT_TRUE(WaitRows(before + count));
        Pane()->Refresh();
    };
    ASSERT_NO_FATAL_FAILURE(pushAlarms(60));
    ASSERT_GT(bar->maximum(), 0) << "the rows must not all fit";
    EXPECT_EQ(bar->value(), bar->maximum());

    auto* filter = Find<QLineEdit>("historyTextFilter");
    filter->setText(QStringLiteral("reply"));
    filter->clear();
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_NO_FATAL_FAILURE(pushAlarms(20));
    EXPECT_EQ(bar->value(), bar->maximum());

    // The request's row, chosen near the top, stays chosen and visible while rows arrive.
    table->scrollToTop();
    Select(1);
    ASSERT_NO_FATAL_FAILURE(pushAlarms(20));
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_TRUE(table->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(Pane()->Shown(), 1u);
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(Model()->index(1, 0))));
    // A filter that keeps the chosen row keeps it chosen and in view.
    filter->setText(QStringLiteral("AlarmStatus"));
    const int row = Model()->RowOf(1);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->currentIndex().row(), row);
    EXPECT_EQ(Pane()->Shown(), 1u);
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(Model()->index(row, 0))));
}

// Long lines are cut into pieces of at most kChunkBytes, each line starts a row of its own, and
// the pieces never split a UTF-8 sequence; the row texts put together give the text back.
TEST(ChunkViewTest, LongLinesAreCutIntoPiecesAndEveryLineStartsARow) {
    constexpr std::size_t k = CChunkView::kChunkBytes;
    const std::string longLine(2 * k + 10, 'a');
    const std::string utf8Line = std::string(k - 1, 'b') + "\xC3\xA9" + "c\n";  // é across the cut
    const std::string text = longLine + "\n" + "short\r\n" + utf8Line + std::string(k, 'd');
    CChunkView view;
    view.SetText(text);
    const struct {
        std::size_t offset;
        int row;
    } cases[] = {{0, 0},
                 {k, 1},
                 {2 * k, 2},
                 {longLine.size(), 2},  // its LF
                 {longLine.size() + 1, 3},
                 {longLine.size() + 8, 4},
                 {longLine.size() + 8 + k - 1, 5},  // the é moved whole to the next piece
                 {text.size() - k, 6},
                 {text.size() - 1, 6}};
    for (const auto& c : cases) EXPECT_EQ(view.RowOfOffset(c.offset), c.row) << c.offset;
    ASSERT_EQ(view.model()->rowCount(), 7);
    EXPECT_EQ(view.model()->index(5, 0).data().toString(), QString::fromUtf8("\xC3\xA9"
                                                                             "c"));
    EXPECT_EQ(view.model()->index(3, 0).data().toString(), QStringLiteral("short"));
}
