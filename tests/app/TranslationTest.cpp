// The window in Simplified Chinese: ctest runs the TranslatedWindow suite on its own under
// LANG=zh_CN.UTF-8 (tests/app/CMakeLists.txt); the English run is every other window test.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "WindowFixture.h"
#include "app/Translations.h"

namespace {
struct CoreCase {
    const char* name;
    const char* english;
    const char* chinese;
};

// Composed texts come apart at their numbers, names and separators and are put back together.
const CoreCase kCoreCases[] = {
    {"fixed", "Please input username", "请输入用户名"},
    {"one name", "Connecting to 127.0.0.1:8080", "正在连接 127.0.0.1:8080"},
    {"quoted", "The short port \"80 80\" is not a port number from 1 to 65535.",
     "短连接端口“80 80”不是 1 到 65535 之间的端口号。"},
    // The longer pattern wins over "Connected to %1 since %2".
    {"most specific", "Connected to 127.0.0.1:8080 since 10:00:00 — quiet for 5 s",
     "已连接 127.0.0.1:8080，自 10:00:00 起 — 已静默 5 秒"},
    {"pieces", "Received 1 message, 20 bytes; 0 pictures saved; no byte yet",
     "已接收 1 条消息，20 字节；已保存 0 张图片；尚未收到字节"},
    {"pieces with not kept",
     "Received 3 messages, 1200 bytes; 2 pictures saved; last byte 5 s ago; not kept: 1 "
     "picture, 4096 received bytes, 2 other writes",
     "已接收 3 条消息，1200 字节；已保存 2 张图片；最后一个字节在 5 秒前；未保存：1 张图片，"
     "4096 字节接收数据，2 次其他写入"},
    // A whole clause of its own is not cut at its comma.
    {"clause with a comma", "No Host header; XML error at line 2, column 7: bad",
     "缺少 Host 报文头；XML 错误，第 2 行第 7 列：bad"},
    // A name that holds a marker is not taken for one.
    {"marker in a name", "The report /tmp/%2/r.xml could not be written: No space",
     "无法写入报告 /tmp/%2/r.xml：No space"},
    // "%1 failed" counts: a count is one word.
    {"not a count", "The exchange failed", "The exchange failed"},
    {"unknown, kept whole", "Something new, and unknown; as it came",
     "Something new, and unknown; as it came"},
};

bool Chinese() { return QLocale::system().name() == QStringLiteral("zh_CN"); }
}  // namespace

// Without a translator (the English run) every text comes back exactly as the core said it.
TEST(CoreText, EnglishIsUnchanged) {
    for (const CoreCase& c : kCoreCases)
        EXPECT_EQ(CoreText(c.english).toStdString(), c.english) << c.name;
}

class TranslatedWindow : public WindowTest {
protected:
    void SetUp() override {
        if (!Chinese()) GTEST_SKIP() << "ctest runs this suite under LANG=zh_CN.UTF-8";
        static const bool installed = InstallTranslators(qApp, QLocale::system());
        ASSERT_TRUE(installed);
    }
};

TEST_F(TranslatedWindow, CoreTextsAreSaidInChinese) {
    for (const CoreCase& c : kCoreCases)
        EXPECT_EQ(CoreText(c.english).toStdString(), c.chinese) << c.name;
}

TEST_F(TranslatedWindow, CaptionsMenusAndBoxes) {
    AppSettings settings = Settings();
    settings.ip = QStringLiteral("127.0.0.1");
    settings.user.clear();  // the connect is refused before any socket: a box says why
    Open(settings);

    // Menus keep their accelerator as a Latin letter.
    QStringList menus;
    for (QAction* a : Find<QMenuBar>("menuBar")->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("连接(&C)"),
                                  QStringLiteral("视图(&V)"), QStringLiteral("帮助(&H)")}));

    struct Caption {
        const char* objectName;
        const char* text;
    };
    for (const Caption& c :
         {Caption{"longSendButton", "长连接发送"}, Caption{"shortSendButton", "短连接发送"},
          Caption{"changeIdentityButton", "修改 IP/用户名/密码"}, Caption{"planRunButton", "运行"},
          Caption{"devicesProbeButton", "重新探测"}})
        EXPECT_EQ(Button(c.objectName)->text().toStdString(), c.text) << c.objectName;
    EXPECT_EQ(Find<QRadioButton>("longRadio")->text().toStdString(), "长连接");
    EXPECT_EQ(Find<QAction>("connectAction")->text().toStdString(), "连接");
    EXPECT_EQ(Find<QAction>("findDevicesAction")->text().toStdString(), "查找设备…");
    EXPECT_EQ(Find<QAction>("themeSystemAction")->text().toStdString(), "跟随系统");
    // Accessible names follow the captions; the window's caption is the product's name.
    EXPECT_EQ(Edit("userEdit")->accessibleName().toStdString(), "用户名");
    EXPECT_EQ(Find<QRadioButton>("shortRadio")->accessibleName().toStdString(), "短连接");
    EXPECT_EQ(dlg->windowTitle().toStdString(), "VuzEzuzOzod");
    // The status bar says the long connection's state in Chinese.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Find<QLabel>("connectionStateLabel")->text() == QStringLiteral("未连接"); }));

    // A box through the seam: the window's own text, then a core's.
    Find<QAction>("shortcutsAction")->trigger();
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_NE(seam.messages[0].find("键盘快捷键"), std::string::npos) << seam.messages[0];
    EXPECT_NE(seam.messages[0].find("在请求窗格中查找"), std::string::npos);
    Find<QAction>("connectAction")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seam.messages.size() == 2; }));
    EXPECT_EQ(seam.messages[1], "请输入用户名");

    // Qt's own texts for its standard dialogs come from qtbase's translation.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "取消");
}
