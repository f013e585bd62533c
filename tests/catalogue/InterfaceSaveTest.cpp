#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceSave.h"
#include "tests/TestDir.h"

namespace {

struct NameRow {
    const char* name;
    int linkMode;
    InterfaceSaveChoice choice;
    std::string fileName;  // empty: refused
};

TEST(InterfaceSave, FileNamesAndRefusals) {
    const NameRow rows[] = {
        {"short", kLinkShort, {"Video", "GetDeviceInfo", "", false}, "GetDeviceInfo.xml"},
        {"paired",
         kLinkShort,
         {"Video", "GetImageConfig", "SetImageConfig", false},
         "GetImageConfig&SetImageConfig.xml"},
        {"channel", kLinkShort, {"Video", "GetAlarmStatus", "", true}, "GetAlarmStatus_1.xml"},
        {"paired channel", kLinkShort, {"Video", "GetOsd", "SetOsd", true}, "GetOsd&SetOsd_1.xml"},
        {"paired name with '&' reads back whole",
         kLinkShort,
         {"M", "Get", "Set&More", false},
         "Get&Set&More.xml"},
        {"long",
         kLinkLong,
         {"Alarm", "SetSubscribe", "", false},
         "SUBSCRIBE_SetSubscribe_test.xml"},
        {"long name holding the prefix",
         kLinkLong,
         {"Alarm", "SUBSCRIBE_X", "", false},
         "SUBSCRIBE_SUBSCRIBE_X_test.xml"},
        {"short name with '_'", kLinkShort, {"M", "Get_A", "", false}, ""},
        {"short name with '&'", kLinkShort, {"M", "Get&A", "", false}, ""},
        {"paired name with '_'", kLinkShort, {"M", "Get", "Set_A", false}, ""},
        {"empty name", kLinkShort, {"M", "", "", false}, ""},
        {"name with a space", kLinkShort, {"M", "Get Info", "", false}, ""},
        {"name with a slash", kLinkShort, {"M", "a/b", "", false}, ""},
        {"empty module", kLinkShort, {"", "Get", "", false}, ""},
        {"module '..'", kLinkShort, {"..", "Get", "", false}, ""},
        {"module with a slash", kLinkLong, {"a/b", "Get", "", false}, ""},
        {"long name with _test", kLinkLong, {"Alarm", "Set_testing", "", false}, ""},
        {"long module named with the prefix", kLinkLong, {"SUBSCRIBE_old", "Get", "", false}, ""},
        {"long with a paired name", kLinkLong, {"Alarm", "Get", "Set", false}, ""},
        {"long with a channel", kLinkLong, {"Alarm", "Get", "", true}, ""},
        {"too long", kLinkShort, {"M", std::string(260, 'a'), "", false}, ""},
    };
    for (const NameRow& row : rows) {
        const InterfaceFileTarget target = ComposeInterfaceFile("/data", row.linkMode, row.choice);
        EXPECT_EQ(target.fileName, row.fileName) << row.name;
        EXPECT_EQ(target.refusal.empty(), !row.fileName.empty()) << row.name << target.refusal;
        if (row.fileName.empty()) continue;
        const char* tree = row.linkMode == kLinkShort ? "protocol_short" : "protocol_long";
        EXPECT_EQ(target.path,
                  std::string("/data/") + tree + "/" + row.choice.module + "/" + row.fileName)
            << row.name;
        if (row.linkMode != kLinkShort) continue;
        // What the catalogue reads back from the file name is what was chosen.
        const InterfaceFileName parsed =
            ParseInterfaceFileName(row.fileName.substr(0, row.fileName.size() - 4));
        EXPECT_EQ(parsed.strName, row.choice.name) << row.name;
        EXPECT_EQ(parsed.strPairName, row.choice.pairName) << row.name;
        EXPECT_EQ(parsed.bChannel, row.choice.channel) << row.name;
    }
}

TEST(InterfaceSave, AFileNameLeavesRoomForItsTemporaryName) {
    TestDir dir;
    std::string error;
    // 250 bytes: with ".part" it is the longest name the file system takes.
    const InterfaceFileTarget fits =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"M", std::string(246, 'a'), "", false});
    ASSERT_TRUE(fits.refusal.empty()) << fits.refusal;
    EXPECT_TRUE(WriteInterfaceFile(fits, "<a/>", error)) << error;
    const InterfaceFileTarget over =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"M", std::string(251, 'a'), "", false});
    EXPECT_NE(over.refusal.find("at most 250 fit"), std::string::npos) << over.refusal;
}

TEST(InterfaceSave, FoldersThatAreLinksAreNeverWrittenThrough) {
    const struct {
        const char* name;
        const char* link;    // made a link to `outside`
        bool outsideHoldsM;  // the link stands for the tree, so M is below it
    } rows[] = {
        {"module folder", "protocol_short/M", false},
        {"tree folder", "protocol_short", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        TestDir outside;
        if (row.outsideHoldsM) std::filesystem::create_directories(outside / "M");
        std::filesystem::create_directories(std::filesystem::path(dir / row.link).parent_path());
        std::filesystem::create_directory_symlink(outside.path(), dir / row.link);
        const InterfaceFileTarget target =
            ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
        EXPECT_NE(target.refusal.find("symbolic link"), std::string::npos) << target.refusal;

        // A link that appears after the form was filled in.
        std::filesystem::remove(dir / row.link);
        std::filesystem::create_directories(dir / "protocol_short/M");
        const InterfaceFileTarget checked =
            ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
        ASSERT_TRUE(checked.refusal.empty()) << checked.refusal;
        std::filesystem::remove_all(dir / row.link);
        std::filesystem::create_directories(std::filesystem::path(dir / row.link).parent_path());
        std::filesystem::create_directory_symlink(outside.path(), dir / row.link);
        std::string error;
        EXPECT_FALSE(WriteInterfaceFile(checked, "<a/>", error));
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_empty(outside / (row.outsideHoldsM ? "M" : "")));
    }
}

TEST(InterfaceSave, DataFolderHoldingThePrefixRefusesLongNames) {
    const InterfaceSaveChoice choice{"Alarm", "Get", "", false};
    EXPECT_FALSE(ComposeInterfaceFile("/home/SUBSCRIBE_me", kLinkLong, choice).refusal.empty());
    EXPECT_TRUE(ComposeInterfaceFile("/home/SUBSCRIBE_me", kLinkShort, choice).refusal.empty());
}

TEST(InterfaceSave, WritesBytesIntoANewModuleAndReplacesOldOnes) {
    TestDir dir;
    const InterfaceFileTarget target =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"New module", "Get", "", false});
    ASSERT_TRUE(target.refusal.empty());
    const std::string body("<a>\r\n\xC4\xE3\0</a>\r\n", 14);
    std::string error;
    ASSERT_TRUE(WriteInterfaceFile(target, body, error)) << error;
    EXPECT_EQ(TestDir::Read(target.path), body);
    ASSERT_TRUE(WriteInterfaceFile(target, "<b/>", error)) << error;
    EXPECT_EQ(TestDir::Read(target.path), "<b/>");
    EXPECT_EQ(ScanInterfaceFiles(dir / "protocol_short/New module"),
              std::vector<std::string>{"Get"});  // no temporary file left beside it
}

TEST(InterfaceSave, UnwritableFolderIsReported) {
    TestDir dir;
    dir.Write("protocol_short", "a file where the tree should be");
    const InterfaceFileTarget target =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
    std::string error;
    EXPECT_FALSE(WriteInterfaceFile(target, "<a/>", error));
    EXPECT_NE(error.find(target.path), std::string::npos) << error;
}

}  // namespace
