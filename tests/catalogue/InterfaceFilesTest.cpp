/*
 * Tests the file helpers behind the catalogue: the grammar that splits an interface file's stem
 * into name, pair and channel flag, and scanning a tree for module directories or a module for
 * .xml stems. Also covered are reading a request file up to its first NUL under a size limit, and
 * joining paths and finding the executable's folder. Each test works in its own TestDir.
 * Permission cases run their reads as an unprivileged user through RunUnprivileged, because root
 * ignores file modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "catalogue/InterfaceFiles.h"
#include "tests/TestDir.h"
#include "tests/catalogue/Unprivileged.h"

namespace {

struct NameCase {
    const char* why;
    const char* stem;
    const char* name;
    const char* pair;
    bool channel;
};

// The text after the first '&' up to the first '_' is the pair, and any '_' sets the channel flag;
// "A&B_c_d" gives A, B and true. A leading '&' or '_' empties every field, as "_a&b_1" shows. When
// '_' comes before '&', as in "Get_A&Set", the name runs to the '&', keeps the '_', and there is
// no pair.
const NameCase kNameCases[] = {
    {"plain name", "GetDeviceInfo", "GetDeviceInfo", "", false},
    {"pair", "GetDateAndTime&SetDateAndTime", "GetDateAndTime", "SetDateAndTime", false},
    {"pair and channel", "GetImageConfig&SetImageConfig_1", "GetImageConfig", "SetImageConfig",
     true},
    {"channel marker, rest ignored", "GetAlarmStatus_ch", "GetAlarmStatus", "", true},
    {"'_' before '&' keeps the name whole, no pair", "Get_A&Set", "Get_A", "", true},
    {"'_' right after '&' gives no pair", "A&_1", "A", "", true},
    {"only the first '&' splits", "A&B&C", "A", "B&C", false},
    {"only the first '_' counts", "A&B_c_d", "A", "B", true},
    {"trailing '&'", "A&", "A", "", false},
    {"trailing '_'", "A_", "A", "", true},
    {"leading '&'", "&x", "", "", false},
    {"leading '_'", "_x", "", "", false},
    {"leading '_' with pair", "_a&b_1", "", "", false},
    {"leading '&' with channel", "&Set_1", "", "", false},
    {"empty stem (file \".xml\")", "", "", "", false},
};

TEST(ParseInterfaceFileName, Grammar) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(std::string(c.why) + ": \"" + c.stem + "\"");
        InterfaceFileName got = ParseInterfaceFileName(c.stem);
        EXPECT_EQ(got.strName, c.name);
        EXPECT_EQ(got.strPairName, c.pair);
        EXPECT_EQ(got.bChannel, c.channel);
    }
}

// A missing folder or an empty path gives an empty list, not an error.
TEST(ScanModules, MissingTreeGivesNothing) {
    TestDir dir;
    EXPECT_TRUE(ScanModules(dir / "no_such_tree").empty());
    EXPECT_TRUE(ScanModules("").empty());
    EXPECT_TRUE(ScanInterfaceFiles(dir / "no_such_module").empty());
}

// Only directories count, even one named "x.xml". The sort is by byte, so uppercase names come
// before "b", and a trailing slash gives the same result.
TEST(ScanModules, DirectoriesOnlySortedByName) {
    TestDir dir;
    const std::string tree = dir / "protocol_short";
    for (const char* m : {"Video", "Alarm", "b", "Device", "x.xml"})
        std::filesystem::create_directories(tree + "/" + m);
    dir.Write("protocol_short/loose.xml", "<a/>");
    dir.Write("protocol_short/README", "text");

    const std::vector<std::string> want = {"Alarm", "Device", "Video", "b", "x.xml"};
    EXPECT_EQ(ScanModules(tree), want);
    EXPECT_EQ(ScanModules(tree + "/"), want);
}

// Only regular files directly in the module with exactly the lowercase ".xml" extension count, and
// stems are returned. The sort is by byte, so the empty stem of ".xml" comes first. A directory
// named Dir.xml, a FIFO and files one level deeper are left out.
TEST(ScanInterfaceFiles, OnlyLowerCaseXmlFilesSortedByName) {
    TestDir dir;
    const std::string module = dir / "m";
    dir.Write("m/SetB.xml", "");
    dir.Write("m/GetA&SetA_1.xml", "");
    dir.Write("m/Upper.XML", "");  // other letter case does not count
    dir.Write("m/Mixed.Xml", "");
    dir.Write("m/notes.txt", "");
    dir.Write("m/archive.xml.bak", "");
    dir.Write("m/.xml", "");  // a bare extension is a file with an empty stem
    std::filesystem::create_directories(module + "/Dir.xml");  // never an interface
    dir.Write("m/deeper/Inner.xml", "");                       // one level only
    ASSERT_EQ(mkfifo((module + "/Fifo.xml").c_str(), 0600), 0);

    const std::vector<std::string> want = {"", "GetA&SetA_1", "SetB"};
    EXPECT_EQ(ScanInterfaceFiles(module), want);
    EXPECT_EQ(ScanInterfaceFiles(module + "/"), want);
}

// Bytes come back unchanged, CR LF and bytes above 0x7F included, up to but not including the
// first NUL. A 100000-byte file is read whole.
TEST(ReadInterfaceFile, ContentAsStoredUpToFirstNul) {
    TestDir dir;
    struct Case {
        const char* why;
        std::string bytes;
        std::string body;
    } cases[] = {
        {"empty file", "", ""},
        {"CR LF and high bytes kept", "<a>\r\n\t\xc3\xa9\xff</a>\r\n",
         "<a>\r\n\t\xc3\xa9\xff</a>\r\n"},
        {"cut at NUL", std::string("<a>\0tail", 8), "<a>"},
        {"leading NUL", std::string("\0abc", 4), ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string path = dir.Write("f" + std::to_string(i++) + ".xml", c.bytes);
        EXPECT_EQ(ReadInterfaceFile(path).value(), c.body);
    }
    std::string big(100000, 'x');
    EXPECT_EQ(ReadInterfaceFile(dir.Write("big.xml", big)).value(), big);
}

// A missing file, a directory and a FIFO each give a successful empty body, not an error.
TEST(ReadInterfaceFile, MissingDirectoryOrFifoGivesEmptyBody) {
    TestDir dir;
    EXPECT_EQ(ReadInterfaceFile(dir / "missing.xml").value(), "");
    std::filesystem::create_directories(dir / "Dir.xml");
    EXPECT_EQ(ReadInterfaceFile(dir / "Dir.xml").value(), "");
    ASSERT_EQ(mkfifo((dir / "Fifo.xml").c_str(), 0600), 0);
    EXPECT_EQ(ReadInterfaceFile(dir / "Fifo.xml").value(), "");  // must not wait for a writer
}

TEST(ReadInterfaceFile, NoPermissionGivesEmptyBody) {
    TestDir dir;
    // Unprivileged (see Unprivileged.h): the readable file shows the reader got that far.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string open = dir.Write("open.xml", "<open/>");
    std::string locked = dir.Write("locked.xml", "<secret/>");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const UnprivilegedRun run = RunUnprivileged(
        [&] { return ReadInterfaceFile(open).value() + "|" + ReadInterfaceFile(locked).value(); });
    ASSERT_TRUE(run.ran) << run.why;
    // The open file reads whole, and the locked one gives an empty body after the '|'.
    EXPECT_EQ(run.value, "<open/>|");
}

// A file of the given size with text at its start, written sparse so no disk is used.
std::string SparseFile(const TestDir& dir, const std::string& rel, off_t size,
                       const std::string& start) {
    // truncate extends the file with a hole, so the size grows without the bytes being written to
    // disk.
    const std::string path = dir.Write(rel, start);
    EXPECT_EQ(::truncate(path.c_str(), size), 0) << path;
    return path;
}

TEST(ReadInterfaceFile, FileOverTheLimitIsRefusedUnreadWithItsSize) {
    TestDir dir;
    // The limit is 16 MiB, which is 16777216 bytes. A file of exactly that size is read, and one
    // byte more is refused unread.
    const auto limit = static_cast<off_t>(kRequestFileLimit);
    struct Case {
        const char* why;
        off_t size;
        bool refused;
    } cases[] = {
        {"one byte over 16 MiB", limit + 1, true},
        {"1 TiB", off_t{1} << 40, true},
        {"exactly 16 MiB is read", limit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path =
            SparseFile(dir, "m/f" + std::to_string(c.size) + ".xml", c.size, "<a/>");
        const auto read = ReadInterfaceFile(path);
        const auto checked = CheckRequestFile(path);
        ASSERT_EQ(read.ok(), !c.refused);
        ASSERT_EQ(checked.ok(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(read.error().fault, RequestFileFault::TooLarge);
            // CheckRequestFile gives the same verdict and the same message as reading the file.
            EXPECT_EQ(RequestFileMessage(read.error()), RequestFileMessage(checked.error()));
            EXPECT_EQ(RequestFileMessage(checked.error()),
                      "The file " + path + " is " + std::to_string(c.size) +
                          " bytes; request files over 16777216 bytes (16 MiB) are not read.");
        } else {
            EXPECT_EQ(read.value(), "<a/>");  // up to the first NUL of the sparse rest
        }
    }
    // Nothing to refuse in what is not a regular file.
    EXPECT_TRUE(CheckRequestFile(dir / "missing.xml"));
    EXPECT_TRUE(CheckRequestFile(dir.path()));
}

// JoinPath leaves exactly one '/' between the parts, whether or not either side already has one.
// GetExeDir is the canonical folder of the running executable, with no trailing slash.
TEST(Paths, JoinAndExeDir) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");

    std::string exe = GetExeDir();
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.back(), '/');
    EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
