/*
 * Checks platform file helpers against real files in a temporary folder. ReadBoundedFile is driven
 * through a table of targets (regular, empty, at and over the limit, missing, folder, FIFO,
 * character device), each built by its own maker; its diagnostic fields and the order in which its
 * vet callback decides come next. ReadFileAt is checked for offset reads and short reads at the
 * end. WriteBeneath must refuse a symlinked folder on its path and write through a temporary name
 * otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/TestDir.h"

namespace {

using S = platform::BoundedRead::Status;

// A small limit, so the boundary cases can be made cheaply by truncating files rather than writing
// them out.
constexpr std::uint64_t kLimit = 1000;

struct ReadCase {
    const char* name;
    // Makes the thing to read below dir; its path.
    std::string (*make)(const TestDir& dir);
    // Expected outcome; for every refused case the expected text is empty, since nothing may be
    // read.
    S status;
    std::string text;
};

// Writes one "x" and then truncates to size, so the file is that byte followed by zeros, sparse
// when large; this is why the "at the limit" case expects "x" plus kLimit - 1 NULs. An empty path
// on failure is caught by the ASSERT in the test.
std::string Sized(const TestDir& dir, const char* rel, off_t size) {
    const std::string path = dir.Write(rel, "x");
    if (::truncate(path.c_str(), size) != 0) return {};
    return path;
}

// The first case keeps an embedded NUL (length 3) to show the read is binary-exact; kLimit bytes
// are read, kLimit + 1 are refused, and a 2^40-byte sparse file must be refused by size without
// reading.
const std::vector<ReadCase> kCases = {
    {"regular", [](const TestDir& d) { return d.Write("a.xml", std::string("a\0b", 3)); }, S::Read,
     std::string("a\0b", 3)},
    {"empty", [](const TestDir& d) { return d.Write("e.xml", ""); }, S::Read, ""},
    {"at the limit", [](const TestDir& d) { return Sized(d, "l.xml", kLimit); }, S::Read,
     std::string("x") + std::string(kLimit - 1, '\0')},
    {"one byte over", [](const TestDir& d) { return Sized(d, "o.xml", kLimit + 1); }, S::TooLarge,
     ""},
    {"sparse terabyte", [](const TestDir& d) { return Sized(d, "t.xml", off_t{1} << 40); },
     S::TooLarge, ""},
    {"missing", [](const TestDir& d) { return d / "missing.xml"; }, S::OpenFailed, ""},
    {"folder",
     [](const TestDir& d) {
         std::filesystem::create_directories(d / "dir.xml");
         return d / "dir.xml";
     },
     S::NotRegular, ""},
    // A FIFO without a writer: the read must neither wait for one nor take what comes.
    {"fifo",
     [](const TestDir& d) {
         const std::string path = d / "fifo.xml";
         // Returns an empty path if mkfifo fails, which the test's ASSERT turns into a failure
         // instead of a misleading status.
         return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
     },
     S::NotRegular, ""},
    {"character device", [](const TestDir&) { return std::string("/dev/zero"); }, S::NotRegular,
     ""},
};

TEST(BoundedRead, RefusesWhatIsNotASmallRegularFile) {
    TestDir dir;
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir);
        ASSERT_FALSE(path.empty());
        const platform::BoundedRead read = platform::ReadBoundedFile(path, kLimit);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.text, c.text);
    }
}

// A refusal still reports what it found: the size (kLimit + 5) of an oversized file, the kind of a
// FIFO, and a nonzero errno for a missing path.
TEST(BoundedRead, TellsWhatItRefusedAndWhy) {
    TestDir dir;
    const std::string over = Sized(dir, "o.xml", kLimit + 5);
    EXPECT_EQ(platform::ReadBoundedFile(over, kLimit).size, kLimit + 5);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::ReadBoundedFile(fifo, kLimit).info.kind, platform::FileKind::Fifo);
    EXPECT_NE(platform::ReadBoundedFile(dir / "missing", kLimit).error, 0);
}

// The vet sees the file before a byte is read, and its refusal wins over every other.
TEST(BoundedRead, VetDecidesFirst) {
    TestDir dir;
    const std::string file = dir.Write("p", "secret");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    platform::FileInfo seen;
    // The file holds 6 bytes against a limit of 3, so without the vet it would be TooLarge; Vetoed
    // here shows the vet's refusal is checked before the size limit.
    const auto read = platform::ReadBoundedFile(file, 3, [&seen](const platform::FileInfo& info) {
        seen = info;
        return false;
    });
    EXPECT_EQ(read.status, S::Vetoed);
    EXPECT_EQ(read.text, "");
    // The mode holds only the permission bits set by chmod, not the file-type bits.
    EXPECT_EQ(seen.mode, 0640u);
    EXPECT_EQ(seen.size, 6u);
    EXPECT_TRUE(seen.ownedByUser);
    // With an accepting vet and a limit above 6 the content comes back whole.
    EXPECT_EQ(platform::ReadBoundedFile(file, 100, [](const auto&) { return true; }).text,
              "secret");
}

TEST(ReadFileAt, GivesWhatTheFileHolds) {
    TestDir dir;
    const std::string file = dir.Write("log", "0123456789");
    std::string buffer(4, '-');
    // Reads 4 bytes from offset 3 of "0123456789"; from offset 8 only 2 bytes remain, so the
    // count, not the buffer size, says how much is valid.
    EXPECT_EQ(platform::ReadFileAt(file, 3, buffer.data(), 4), 4u);
    EXPECT_EQ(buffer, "3456");
    EXPECT_EQ(platform::ReadFileAt(file, 8, buffer.data(), 4), 2u) << "short at the end";
    EXPECT_EQ(platform::ReadFileAt(dir / "gone", 0, buffer.data(), 4), std::nullopt);
}

TEST(WriteBeneath, RefusesALinkOnTheWay) {
    TestDir dir;
    TestDir elsewhere;
    std::filesystem::create_directories(dir / "tree");
    std::filesystem::create_directory_symlink(elsewhere.path(), dir / "tree/module");
    // tree/module is a link to another folder; following it would write outside dir, so the walk
    // must stop with ELOOP and leave the other folder empty.
    const auto linked =
        platform::WriteBeneath(dir.path(), {"tree", "module"}, "a.xml", "a.tmp", "x");
    EXPECT_EQ(linked.status, platform::BeneathWrite::Status::FolderFailed);
    EXPECT_EQ(linked.error, ELOOP);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // A missing folder on the path is created; the content lands under the final name and the
    // temporary name is gone afterwards.
    const auto written = platform::WriteBeneath(dir.path(), {"tree", "new"}, "a.xml", "a.tmp", "x");
    EXPECT_EQ(written.status, platform::BeneathWrite::Status::Written);
    EXPECT_EQ(TestDir::Read(dir / "tree/new/a.xml"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "tree/new/a.tmp"));
}

}  // namespace
