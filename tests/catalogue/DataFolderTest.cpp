// Choosing the data folder and seeding the per-user one, in temporary folders only: HOME and
// XDG_DATA_HOME point into them for the length of each test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "catalogue/DataFolder.h"
#include "tests/TestDir.h"
#include "tests/catalogue/Unprivileged.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable, or unsets it when given nullptr, and on destruction puts back the
// earlier value or its absence. Only the name pointer is kept, so the name must outlive the
// object, as string literals do. Nested instances restore in reverse order.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bool Exists(const std::string& path) { return fs::exists(path); }

// An installation: bin/ with nothing beside the executable, share/diduvoz with the sample trees.
class DataFolderTest : public ::testing::Test {
protected:
    // bin is created empty, so nothing sits beside the executable. The shipped folder gets two
    // short samples and one long sample to be copied.
    void SetUp() override {
        fs::create_directories(bin);
        root.Write("share/diduvoz/protocol_short/Device/GetDeviceName&SetDeviceName.xml",
                   "shipped name");
        root.Write("share/diduvoz/protocol_short/Video/GetSnapshot_ch.xml", "shipped snapshot");
        root.Write("share/diduvoz/protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
                   "shipped sub");
    }

    // An empty given folder means that none was given, which lets the choice fall through to the
    // other rules.
    DataFolderChoice Choose(const std::string& given = {}) {
        return ChooseDataFolder(given, bin, user, shipped);
    }

    // root and home are declared before bin, shipped and user, which are built from them. Members
    // are initialised in declaration order, so reordering these lines would use folders not yet
    // made.
    TestDir root;
    TestDir home;
    const std::string bin = root / "bin";
    const std::string shipped = root / "share/diduvoz";
    const std::string user = home / "data/DidUvoz";
};

TEST_F(DataFolderTest, WhereTheConsoleWorks) {
    TestDir portable;  // a build folder or a portable copy: no shipped trees beside bin/
    portable.Write("protocol_short/M/A.xml", "x");
    const std::string noShare = portable / "share/diduvoz";

    EXPECT_EQ(Choose("/some/where").path, "/some/where");
    EXPECT_EQ(Choose("/some/where").kind, DataFolderKind::Given);

    // The portable folder has a protocol_short and no share folder, so it is chosen beside the
    // executable and the per-user folder is never created.
    const DataFolderChoice build = ChooseDataFolder("", portable.path(), user, noShare);
    EXPECT_EQ(build.path, portable.path());
    EXPECT_EQ(build.kind, DataFolderKind::BesideExecutable);
    EXPECT_FALSE(Exists(user)) << "a build folder must not create a per-user folder";

    // Installed: writable or not (root writes anywhere), bin/ is not written into.
    const DataFolderChoice installed = Choose();
    EXPECT_EQ(installed.path, user);
    EXPECT_EQ(installed.kind, DataFolderKind::PerUser);
    EXPECT_FALSE(installed.problem) << DataFolderMessage(*installed.problem);

    // Trees put beside an installed executable make it a portable copy again.
    root.Write("bin/protocol_long/S/x.xml", "x");
    EXPECT_EQ(Choose().kind, DataFolderKind::BesideExecutable);
}

TEST_F(DataFolderTest, AFolderThatCannotBeWrittenIsLeftForThePerUserOne) {
    TestDir portable;
    // Mode 0555 removes write permission. Root ignores file modes, so the choice below runs
    // unprivileged.
    ASSERT_EQ(chmod(portable.path().c_str(), 0555), 0);
    // Unprivileged (see Unprivileged.h), the per-user folder's parent is that user's to write in.
    if (RunningAsRoot()) {
        // Giving home to the unprivileged user lets the run create data/DidUvoz inside it.
        ASSERT_EQ(chown(home.path().c_str(), kNobodyUid, kNogroupGid), 0);
    }
    const UnprivilegedRun run = RunUnprivileged([&] {
        const DataFolderChoice c =
            ChooseDataFolder("", portable.path(), user, portable / "share/diduvoz");
        const bool perUser = c.kind == DataFolderKind::PerUser;
        return c.path + (perUser ? " per-user" : " not per-user") + " " +
               (c.problem ? DataFolderMessage(*c.problem) : std::string());
    });
    // Write permission is put back so that the TestDir can be removed, whatever the run gave.
    chmod(portable.path().c_str(), 0755);
    ASSERT_TRUE(run.ran) << run.why;
    // The trailing space shows that the problem part of the string was empty.
    EXPECT_EQ(run.value, user + " per-user ");
    EXPECT_TRUE(fs::is_directory(user));
}

TEST_F(DataFolderTest, FirstStartCopiesTheShippedTrees) {
    ASSERT_FALSE(Choose().problem);
    for (const char* rel : {"protocol_short/Device/GetDeviceName&SetDeviceName.xml",
                            "protocol_short/Video/GetSnapshot_ch.xml",
                            "protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml"})
        EXPECT_EQ(TestDir::Read(user + "/" + rel), TestDir::Read(shipped + "/" + rel)) << rel;
}

TEST_F(DataFolderTest, WhatTheUserChangedStaysChanged) {
    ASSERT_FALSE(Choose().problem);
    const std::string edited = user + "/protocol_short/Device/GetDeviceName&SetDeviceName.xml";
    const std::string deleted = user + "/protocol_short/Video/GetSnapshot_ch.xml";
    // The user's own file sits in a module that a later shipped sample also has.
    const std::string own = home.Write("data/DidUvoz/protocol_short/Mine/GetMine.xml", "my own");
    home.Write("data/DidUvoz/protocol_short/Device/GetDeviceName&SetDeviceName.xml", "edited");
    fs::remove(deleted);
    // A newer installation brings a new sample, and one with the name of a file of the user's.
    root.Write("share/diduvoz/protocol_short/Video/SetOsdText_ch.xml", "new sample");
    root.Write("share/diduvoz/protocol_short/Mine/GetMine.xml", "shipped mine");

    // The second Choose keeps the edit, does not restore the deleted sample, leaves the user's own
    // file over the shipped one of the same name, and copies the new sample.
    ASSERT_FALSE(Choose().problem);
    EXPECT_EQ(TestDir::Read(edited), "edited");
    EXPECT_FALSE(Exists(deleted)) << "a sample the user deleted came back";
    EXPECT_EQ(TestDir::Read(own), "my own");
    EXPECT_EQ(TestDir::Read(user + "/protocol_short/Video/SetOsdText_ch.xml"), "new sample");
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeIsReported) {
    // A regular file named "data" blocks the creation of data/DidUvoz. The choice stays per-user
    // and reports CannotCreate.
    home.Write("data", "a file where the folder should be");
    const DataFolderChoice c = Choose();
    EXPECT_EQ(c.path, user);
    EXPECT_EQ(c.kind, DataFolderKind::PerUser);
    ASSERT_TRUE(c.problem);
    EXPECT_EQ(c.problem->fault, DataFolderFault::CannotCreate);
    const std::string message = DataFolderMessage(*c.problem);
    EXPECT_EQ(message.rfind("Cannot create the data folder " + user + ": ", 0), 0u) << message;
}

// XDG_DATA_HOME is used with a trailing slash dropped. When it is unset or empty, the folder falls
// back to HOME/.local/share.
TEST(UserDataDir, FollowsTheXdgRule) {
    TestDir home;
    ScopedEnv homeEnv("HOME", home.path().c_str());
    const struct {
        const char* name;
        const char* xdg;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"XDG_DATA_HOME set", "/xdg/data", "/xdg/data/DidUvoz"},
        {"XDG_DATA_HOME with a trailing slash", "/xdg/data/", "/xdg/data/DidUvoz"},
        {"XDG_DATA_HOME unset", nullptr, home.path() + "/.local/share/DidUvoz"},
        {"XDG_DATA_HOME empty", "", home.path() + "/.local/share/DidUvoz"},
    };
    for (const auto& c : cases) {
        // A fresh ScopedEnv in each iteration sets this case's value and restores the earlier one
        // before the next case.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(UserDataDir(kDataFolderAppName), c.expected) << c.name;
    }
}

}  // namespace
