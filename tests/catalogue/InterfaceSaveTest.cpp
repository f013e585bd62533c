/*
 * Tests that turn an interface choice (module, name, optional paired name, channel flag) into a
 * file name and path under a data folder, and that write bytes to that path. ComposeInterfaceFile
 * comes first and returns either a target or an error whose fault and message the tests inspect.
 * WriteInterfaceFile then takes that target, so a folder can change between the two calls, and the
 * symbolic-link test relies on that gap. For short-mode names, the composed file name is fed back
 * through ParseInterfaceFileName to check that the catalogue reads back the same choice. Folders
 * come from TestDir, so the write tests touch the real file system.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceSave.h"
#include "tests/TestDir.h"

namespace {

// One row of the naming table: a label printed with each failure, the link mode passed straight
// through, the choice, and the file name it must compose to.
struct NameRow {
    const char* name;
    int linkMode;
    InterfaceSaveChoice choice;
    std::string fileName;  // empty: refused
};

TEST(InterfaceSave, FileNamesAndRefusals) {
    // The accepted rows fix the naming rules. In short mode a paired name is joined with '&' and a
    // channel adds '_1', so {GetOsd, SetOsd, channel} gives GetOsd&SetOsd_1.xml. In long mode the
    // name is wrapped as SUBSCRIBE_<name>_test.xml and takes neither a pair nor a channel. A '&'
    // is refused in the first name but accepted in the paired name. The refused rows cover '_',
    // '&', spaces, slashes, '..', empty parts, '_test' inside a long name, a module starting with
    // the prefix, and 260 characters.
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
        const auto composed = ComposeInterfaceFile("/data", row.linkMode, row.choice);
        EXPECT_EQ(composed.ok(), !row.fileName.empty()) << row.name;
        if (!composed) {
            // Every refusal in this table must carry a non-empty message and the Unnameable fault,
            // unlike the symbolic-link and write faults tested further down.
            EXPECT_FALSE(InterfaceSaveMessage(composed.error()).empty()) << row.name;
            EXPECT_EQ(composed.error().fault, InterfaceSaveFault::Unnameable) << row.name;
            continue;
        }
        // Reached only when composition succeeded for a row that expected a refusal; the check
        // above has already reported the mismatch, and there is no expected name to compare
        // against.
        if (row.fileName.empty()) continue;
        const InterfaceFileTarget& target = composed.value();
        EXPECT_EQ(target.fileName, row.fileName) << row.name;
        // The path is the data folder, the tree chosen by link mode, the module and the file name.
        // With '/data', short mode and module Video, GetDeviceInfo.xml must land at
        // /data/protocol_short/Video/GetDeviceInfo.xml.
        const char* tree = row.linkMode == kLinkShort ? "protocol_short" : "protocol_long";
        EXPECT_EQ(target.path,
                  std::string("/data/") + tree + "/" + row.choice.module + "/" + row.fileName)
            << row.name;
        // Long rows stop here, so the read-back check covers short-mode names only.
        if (row.linkMode != kLinkShort) continue;
        // What the catalogue reads back from the file name is what was chosen.
        const InterfaceFileName parsed =
            ParseInterfaceFileName(row.fileName.substr(0, row.fileName.size() - 4));
        EXPECT_EQ(parsed.strName, row.choice.name) << row.name;
        EXPECT_EQ(parsed.strPairName, row.choice.pairName) << row.name;
        EXPECT_EQ(parsed.bChannel, row.choice.channel) << row.name;
    }
}

// The length limit leaves room for the '.part' temporary name. 246 'a's plus '.xml' is 250 bytes
// and must compose and write. 251 'a's make 255, which would be 260 with '.part', so that name
// must be refused with a message stating the 250 limit.
TEST(InterfaceSave, AFileNameLeavesRoomForItsTemporaryName) {
    TestDir dir;
    // 250 bytes: with ".part" it is the longest name the file system takes.
    const auto fits =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"M", std::string(246, 'a'), "", false});
    ASSERT_TRUE(fits) << InterfaceSaveMessage(fits.error());
    // Writing proves that the 250-byte name and its temporary name really fit on disk, not just
    // that composition accepted them.
    const auto written = WriteInterfaceFile(fits.value(), "<a/>");
    EXPECT_TRUE(written) << InterfaceSaveMessage(written.error());
    const auto over =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"M", std::string(251, 'a'), "", false});
    ASSERT_FALSE(over);
    EXPECT_NE(InterfaceSaveMessage(over.error()).find("at most 250 fit"), std::string::npos)
        << InterfaceSaveMessage(over.error());
}

// Each row replaces one folder on the path with a link to a separate directory: either the module
// folder or the whole protocol_short tree. Refusal is checked twice: at composition while the link
// exists, and at write time when the link is swapped in after a successful composition.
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
        // When the link stands for the tree, outside gets an M folder, so the path through the
        // link still leads to an existing module folder.
        if (row.outsideHoldsM) std::filesystem::create_directories(outside / "M");
        // Creates the link's parent first (protocol_short for the module row, the data folder for
        // the tree row), because create_directory_symlink makes no parent folders.
        std::filesystem::create_directories(std::filesystem::path(dir / row.link).parent_path());
        std::filesystem::create_directory_symlink(outside.path(), dir / row.link);
        const auto refused = ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().fault, InterfaceSaveFault::SymbolicLink);
        EXPECT_NE(InterfaceSaveMessage(refused.error()).find("symbolic link"), std::string::npos)
            << InterfaceSaveMessage(refused.error());

        // A link that appears after the form was filled in.
        std::filesystem::remove(dir / row.link);
        // Real folders take the link's place, so composition succeeds and returns a target that is
        // written later.
        std::filesystem::create_directories(dir / "protocol_short/M");
        const auto checked = ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
        ASSERT_TRUE(checked) << InterfaceSaveMessage(checked.error());
        // remove_all takes the real folder away again (for the tree row, protocol_short with M
        // inside it) before the link is put back in the same place.
        std::filesystem::remove_all(dir / row.link);
        std::filesystem::create_directories(std::filesystem::path(dir / row.link).parent_path());
        std::filesystem::create_directory_symlink(outside.path(), dir / row.link);
        // The link appeared after composition, so only the write itself can notice it; it must
        // fail with WriteFailed.
        const auto written = WriteInterfaceFile(checked.value(), "<a/>");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().fault, InterfaceSaveFault::WriteFailed);
        const std::string& error = InterfaceSaveMessage(written.error());
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        // Checks outside itself for the module row (an empty path part adds nothing) and outside/M
        // for the tree row: no file may have been written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(outside / (row.outsideHoldsM ? "M" : "")));
    }
}

// The refusal depends only on the data folder holding the SUBSCRIBE_ prefix: the same choice
// composes in short mode, whose names carry no prefix.
TEST(InterfaceSave, DataFolderHoldingThePrefixRefusesLongNames) {
    const InterfaceSaveChoice choice{"Alarm", "Get", "", false};
    EXPECT_FALSE(ComposeInterfaceFile("/home/SUBSCRIBE_me", kLinkLong, choice).ok());
    EXPECT_TRUE(ComposeInterfaceFile("/home/SUBSCRIBE_me", kLinkShort, choice).ok());
}

// The module folder does not exist yet and must be created by the first write. Its name holds a
// space, which is accepted here although the table refuses a space in an interface name.
TEST(InterfaceSave, WritesBytesIntoANewModuleAndReplacesOldOnes) {
    TestDir dir;
    const auto composed =
        ComposeInterfaceFile(dir.path(), kLinkShort, {"New module", "Get", "", false});
    ASSERT_TRUE(composed);
    const InterfaceFileTarget& target = composed.value();
    // The explicit length of 14 keeps the embedded NUL, so the check proves that bytes after a
    // zero byte, and the CRLFs, are written unchanged.
    const std::string body("<a>\r\n\xC4\xE3\0</a>\r\n", 14);
    ASSERT_TRUE(WriteInterfaceFile(target, body).ok());
    EXPECT_EQ(TestDir::Read(target.path), body);
    // A second, shorter write must replace the first content entirely, leaving no tail of it
    // behind.
    ASSERT_TRUE(WriteInterfaceFile(target, "<b/>").ok());
    EXPECT_EQ(TestDir::Read(target.path), "<b/>");
    EXPECT_EQ(ScanInterfaceFiles(dir / "protocol_short/New module"),
              std::vector<std::string>{"Get"});  // no temporary file left beside it
}

// A regular file sits where the protocol_short folder should be. Composition still succeeds, the
// write must fail with WriteFailed, and the message must include the target path.
TEST(InterfaceSave, UnwritableFolderIsReported) {
    TestDir dir;
    dir.Write("protocol_short", "a file where the tree should be");
    const auto target = ComposeInterfaceFile(dir.path(), kLinkShort, {"M", "Get", "", false});
    ASSERT_TRUE(target);
    const auto written = WriteInterfaceFile(target.value(), "<a/>");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().fault, InterfaceSaveFault::WriteFailed);
    EXPECT_NE(InterfaceSaveMessage(written.error()).find(target.value().path), std::string::npos)
        << InterfaceSaveMessage(written.error());
}

}  // namespace
