// The real diduvoz executable: its command line, and a start and clean close on the offscreen
// platform. The simulator's version is checked here too, as it is run the same way.
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Version.h"
#include "tests/TestDir.h"

extern char** environ;

namespace {
struct Finished {
    int status = -1;
    std::string out;
};

pid_t Spawn(const std::vector<std::string>& args, int* outFd, const char* exe = DIDUVOZ_EXE) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    *outFd = pipeFds[0];
    return pid;
}

Finished RunToEnd(const std::vector<std::string>& args, const char* exe = DIDUVOZ_EXE) {
    Finished run;
    int fd = -1;
    pid_t pid = Spawn(args, &fd, exe);
    if (pid < 0) return run;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) run.out.append(buf, std::size_t(n));
    close(fd);
    waitpid(pid, &run.status, 0);
    return run;
}

// The window installs its terminate handler once it is up; /proc tells us when.
bool CatchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// Waits for the window to come up, then closes it as a terminal's kill does; it must exit 0.
void UpThenClosed(pid_t pid) {
    int status = 0;
    bool exited = false;
    const auto reaped = [&] { return exited = exited || waitpid(pid, &status, WNOHANG) == pid; };
    if (!QTest::qWaitFor([&] { return CatchesSigterm(pid) || reaped(); }, 20000) || exited) {
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the window did not come up";
        }
        FAIL() << "exited early with status " << status;
    }
    kill(pid, SIGTERM);
    if (!QTest::qWaitFor(reaped, 20000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the window did not close";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
}  // namespace

TEST(Executable, HelpAndBadOptions) {
    Finished help = RunToEnd({"diduvoz", "--help"});
    ASSERT_TRUE(WIFEXITED(help.status));
    EXPECT_EQ(WEXITSTATUS(help.status), 0);
    EXPECT_EQ(help.out.rfind("Usage: diduvoz [options]", 0), 0u) << help.out;
    for (const char* word : {"--ip", "--user", "--long-port", "--short-port", "--version",
                             "DIDUVOZ_PASSWORD", "--no-remember", "--config"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    Finished bad = RunToEnd({"diduvoz", "--long-port", "eighty"});
    ASSERT_TRUE(WIFEXITED(bad.status));
    EXPECT_EQ(WEXITSTATUS(bad.status), 2);
    EXPECT_NE(bad.out.find("--long-port"), std::string::npos) << bad.out;
}

// Qt's own options go to Qt; a made-up one is still refused.
TEST(Executable, TakesQtsOwnOptions) {
    Finished bad = RunToEnd({"diduvoz", "-style", "fusion", "--madeup"});
    ASSERT_TRUE(WIFEXITED(bad.status));
    EXPECT_EQ(WEXITSTATUS(bad.status), 2);
    EXPECT_NE(bad.out.find("madeup"), std::string::npos) << bad.out;

    TestDir dir;
    int fd = -1;
    pid_t pid = Spawn({"diduvoz", "-style", "fusion", "--data-dir", dir.path(), "--ip", "127.0.0.1",
                       "--config", dir / "c.conf", "-reverse"},
                      &fd);
    ASSERT_GT(pid, 0);
    UpThenClosed(pid);
    close(fd);
}

TEST(Executable, VersionFromTheBuild) {
    const struct {
        const char* exe;
        std::string expected;
    } cases[] = {
        {DIDUVOZ_EXE, "diduvoz " DIDUVOZ_VERSION "\n"},
        {DIDUVOZ_DEVICESIM_EXE, "diduvoz-devicesim " DIDUVOZ_VERSION "\n"},
    };
    for (const auto& c : cases) {
        // Other options around it do not matter; nothing starts.
        Finished run = RunToEnd({c.exe, "--version", "--ip", "127.0.0.1"}, c.exe);
        ASSERT_TRUE(WIFEXITED(run.status)) << c.exe;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << c.exe;
        EXPECT_EQ(run.out, c.expected);
    }
}

TEST(Executable, StartsAndClosesCleanly) {
    TestDir dir;
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<x/>");
    int fd = -1;
    pid_t pid = Spawn(
        {"diduvoz", "--data-dir", dir.path(), "--ip", "127.0.0.1", "--config", dir / "c.conf"},
        &fd);
    ASSERT_GT(pid, 0);
    UpThenClosed(pid);
    close(fd);
}

// Installed, the window works in the per-user folder Qt names, which the command line's rule
// gives too, and finds the shipped samples copied there.
TEST(Executable, InstalledWorksInThePerUserFolder) {
    TestDir root;
    TestDir xdg;
    const std::string exe = root / "bin/diduvoz";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::copy_file(DIDUVOZ_EXE, exe);
    root.Write("share/diduvoz/protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
               "<shipped/>");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    int fd = -1;
    // A settings file of its own: a data folder remembered from another run would win.
    pid_t pid =
        Spawn({"diduvoz", "--ip", "127.0.0.1", "--config", xdg / "c.conf"}, &fd, exe.c_str());
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    ASSERT_GT(pid, 0);
    UpThenClosed(pid);
    close(fd);
    EXPECT_EQ(
        TestDir::Read(xdg / "DidUvoz/protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml"),
        "<shipped/>");
    EXPECT_FALSE(std::filesystem::exists(root / "bin/ApiLog.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "bin/protocol_long"));
}

// The settings file a run leaves, and none with --no-remember.
TEST(Executable, RemembersInTheGivenFileOnlyWhenAllowed) {
    TestDir dir;
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<x/>");
    const std::string config = dir / "remembered.conf";
    const struct { bool remember; } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"diduvoz",   "--data-dir", dir.path(), "--ip",
                                      "127.0.0.1", "--config",   config};
        if (!c.remember) args.emplace_back("--no-remember");
        int fd = -1;
        pid_t pid = Spawn(args, &fd);
        ASSERT_GT(pid, 0);
        UpThenClosed(pid);
        close(fd);
        ASSERT_EQ(std::filesystem::exists(config), c.remember);
    }
    // The data folder was given, and has no field: it is what the next start uses.
    EXPECT_NE(TestDir::Read(config).find(dir.path()), std::string::npos) << TestDir::Read(config);
}
