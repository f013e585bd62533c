// The devices file of a fleet run and its password file.
#include <gtest/gtest.h>
#include <cstdio>
#include <thread>
#include <future>
#include <functional>
#include <optional>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/DeviceDefaults.h"
#include "fleet/DeviceList.h"
#include "tests/TestDir.h"

namespace {

// Folds each device into "name@address:longPort/shortPort~user;" so a case can compare a whole
// parsed list with one string; the CR LF case expects "08080" to come back as "8080", so the ports
// compared are the parsed values, not the raw text.
std::string Names(const std::vector<FleetDevice>& devices) {
    std::string names;
    for (const FleetDevice& d : devices)
        names +=
            d.name + "@" + d.address + ":" + d.longPort + "/" + d.shortPort + "~" + d.user + ";";
    return names;
}

// Each case expects success exactly when its error is empty; a refused case then checks both the
// message and the fault kind.
TEST(DeviceList, LinesAndTheirFaults) {
    const std::string sixtyFour(64, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string devices;  // Names() of the result; empty when refused
        std::string error;
    } cases[] = {
        {"one device", "cam1 127.0.0.1 8080 80 admin\n", "cam1@127.0.0.1:8080/80~admin;", ""},
        {"tabs, runs of blanks, no final line break", "\tcam-1  ::1\t8080 \t 80 root",
         "cam-1@::1:8080/80~root;", ""},
        {"comments, blank lines and CR LF",
         "# rack 3\r\n\r\n   \r\n  # spare\r\na.b_c host.example 1 65535 u\r\nB 10.0.0.1 "
         "08080 00080 v\r\n",
         "a.b_c@host.example:1/65535~u;B@10.0.0.1:8080/80~v;", ""},
        {"a name of 64 characters", sixtyFour + " h 1 2 u", sixtyFour + "@h:1/2~u;", ""},
        {"too few fields", "# x\ncam1 127.0.0.1 8080 80\n", "",
         "rack.txt:2: expected NAME ADDRESS LONGPORT SHORTPORT USER, found 4 fields"},
        {"too many fields", "cam1 h 1 2 u extra", "",
         "rack.txt:1: expected NAME ADDRESS LONGPORT SHORTPORT USER, found 6 fields"},
        {"a path for a name", "../etc h 1 2 u", "",
         "rack.txt:1: the name \"../etc\" is not 1 to 64 letters, digits, '.', '_' or '-' not "
         "starting with '.'"},
        {"a hidden name", ".cam h 1 2 u", "",
         "rack.txt:1: the name \".cam\" is not 1 to 64 letters, digits, '.', '_' or '-' not "
         "starting with '.'"},
        {"a name of 65 characters", sixtyFour + "b h 1 2 u", "",
         "rack.txt:1: the name \"" + sixtyFour +
             "b\" is not 1 to 64 letters, digits, '.', '_' or '-' not starting with '.'"},
        {"a name twice", "cam h 1 2 u\n\ncam h 3 4 u\n", "",
         "rack.txt:3: the name cam is already on line 1"},
        {"long port zero", "cam h 0 2 u", "",
         "rack.txt:1: the long port \"0\" is not a port number from 1 to 65535"},
        {"short port too big", "cam h 1 65536 u", "",
         "rack.txt:1: the short port \"65536\" is not a port number from 1 to 65535"},
        {"a signed port", "cam h +80 2 u", "",
         "rack.txt:1: the long port \"+80\" is not a port number from 1 to 65535"},
        {"no devices", "# only a comment\n\n", "", "rack.txt: no devices"},
        {"empty", "", "", "rack.txt: no devices"},
    };
    for (const auto& c : cases) {
        // "rack.txt" is only the name put into messages and their "file:line:" prefix; the text is
        // parsed from memory and nothing is read from disk.
        const auto parsed = ParseDeviceList(c.text, "rack.txt");
        EXPECT_EQ(parsed.ok(), c.error.empty()) << c.name;
        if (parsed) {
            EXPECT_EQ(Names(parsed.value()), c.devices) << c.name;
        } else {
            EXPECT_EQ(DeviceListMessage(parsed.error()), c.error) << c.name;
            // The expected fault is derived from the expected message: texts containing "no
            // devices" (an empty file or one with only comments) map to NoDevices, and every other
            // refusal maps to BadLine.
            EXPECT_EQ(parsed.error().fault, c.error.find("no devices") != std::string::npos
                                                ? DeviceListFault::NoDevices
                                                : DeviceListFault::BadLine)
                << c.name;
        }
    }
}

TEST(DeviceList, AnUnreadableFileIsNamed) {
    // The parent directory does not exist, so the read fails before any content is looked at and
    // the fault is Unreadable.
    const auto read = ReadDeviceList("/nonexistent/rack.txt");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, DeviceListFault::Unreadable);
    EXPECT_EQ(DeviceListMessage(read.error()),
              "Cannot read the devices file /nonexistent/rack.txt");
}

class PasswordFile : public ::testing::Test {
protected:
    // Sets the mode explicitly after writing, so the permission bits under test are the ones asked
    // for, whatever the process umask would have given.
    std::string Write(const std::string& text, mode_t mode) {
        const std::string file = dir.Write("pw", text);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return file;
    }
    TestDir dir;
};

TEST_F(PasswordFile, OwnerOnlyFilesAreRead) {
    // The text mixes a comment, CR LF line ends, a blank line, a tab after "*" and a run of blanks
    // and a tab after cam3; the expectations below show that separators before the password are
    // skipped but trailing blanks inside it are kept.
    const std::string file =
        Write("# lab\r\ncam1 s3cret with blanks \r\n\n*\tshared\ncam3  \t x\n", 0600);
    const auto read = ReadPasswordFile(file);
    ASSERT_TRUE(read) << DeviceListMessage(read.error());
    const PasswordTable& table = read.value();

    std::vector<FleetDevice> devices{{"cam1", "h", "1", "2", "u", ""},
                                     {"cam2", "h", "1", "2", "u", ""},
                                     {"cam3", "h", "1", "2", "u", ""}};
    // Every device is covered by the file here, cam1 and cam3 by name and cam2 by "*", so the
    // environment value "from-env" never reaches any of them.
    AssignPasswords(devices, &table, "from-env");
    EXPECT_EQ(devices[0].password, "s3cret with blanks ");  // the rest of the line, CR dropped
    EXPECT_EQ(devices[1].password, "shared");               // "*" covers the devices not named
    EXPECT_EQ(devices[2].password, "x");
}

TEST_F(PasswordFile, GroupOrWorldReadableOrWritableFilesAreRefused) {
    // Each mode grants read or write to the group or to others; 0611 below grants others only
    // execute and must still be accepted.
    for (const mode_t mode : {0640, 0604, 0644, 0660, 0620, 0602, 0622}) {
        const std::string file = Write("* hunter2\n", mode);
        const auto read = ReadPasswordFile(file);
        ASSERT_FALSE(read) << std::oct << mode;
        EXPECT_EQ(read.error().fault, DeviceListFault::OpenToOthers) << std::oct << mode;
        const std::string& error = DeviceListMessage(read.error());
        EXPECT_NE(error.find(file), std::string::npos) << error;
        // The message must tell the user how to fix the mode, and the next check makes sure the
        // file's contents never leak into it.
        EXPECT_NE(error.find("chmod 600 " + file), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // Execute bits for others neither expose nor change the passwords.
    const auto read = ReadPasswordFile(Write("* hunter2\n", 0611));
    EXPECT_TRUE(read) << DeviceListMessage(read.error());
}

// Each text is parsed from memory with ParsePasswords, so no permission check takes part and the
// line faults alone are tested.
TEST_F(PasswordFile, FaultsNameTheLineButNeverThePassword) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        // One word alone may be a password whose name was forgotten.
        {"hunter2\n", "pw:1: a name without a password after it (NAME PASSWORD expected)"},
        {"cam1 hunter2\n# x\ncam1 hunter3\n", "pw:3: the name cam1 is already on line 1"},
        {"* hunter2\n* hunter3\n", "pw:2: the name * is already on line 1"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParsePasswords(c.text, "pw");
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().fault, DeviceListFault::BadLine) << c.text;
        EXPECT_EQ(DeviceListMessage(parsed.error()), c.error);
    }
}

// Precedence when no table is given: the environment value first, then device_defaults::kPassword
// when that is null too.
TEST(Passwords, WithoutAFileTheEnvironmentThenTheDefault) {
    std::vector<FleetDevice> devices{{"cam1", "h", "1", "2", "u", ""}};
    AssignPasswords(devices, nullptr, "from-env");
    EXPECT_EQ(devices[0].password, "from-env");
    AssignPasswords(devices, nullptr, nullptr);
    EXPECT_EQ(devices[0].password, device_defaults::kPassword);

    // A file without "*" leaves the devices it does not name to the environment.
    PasswordTable table;
    // A table with an entry for another device and no "*" entry gives cam1 nothing, so it falls
    // back to the environment value.
    table.byName["cam2"] = "other";
    AssignPasswords(devices, &table, "from-env");
    EXPECT_EQ(devices[0].password, "from-env");
}

// Runs read on a thread of its own: a read that never returns fails the test instead of hanging
// it (the thread is left blocked; the FIFO's writer end, opened afterwards, lets it go). The
// refusal, or nothing when the read returned nothing to refuse or never returned.
std::optional<DeviceListError> RefusedWithin(
    const std::function<std::optional<DeviceListError>()>& read) {
    // The promise lives in a shared_ptr held by the thread too, so a read that is still blocked
    // after the timeout can later set a value that still exists.
    auto done = std::make_shared<std::promise<std::optional<DeviceListError>>>();
    auto result = done->get_future();
    // Detached, because joining a thread stuck on the FIFO would hang the test exactly as the
    // blocked read would.
    std::thread([read, done] { done->set_value(read()); }).detach();
    // After ten seconds without an answer this gives nullopt, which the ASSERT_TRUE in the loop
    // then reports as a failure.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

TEST(FleetFiles, WhatIsNotARegularFileOfSaneSizeIsRefusedUnread) {
    TestDir dir;
    const std::string fifo = dir / "fifo";
    // A FIFO with no writer blocks a reader that opens it, so a reader that opens the file before
    // checking its type would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge";
    {
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // 65 << 20 is 68,157,440 bytes, one MiB over the 64 MiB limit; the file is sparse, so it
        // takes almost no disk space.
        ASSERT_EQ(::ftruncate(::fileno(f), std::int64_t{65} << 20), 0);  // sparse
        ASSERT_EQ(std::fclose(f), 0);
    }
    const struct {
        const char* name;
        std::string path;
        bool passwords;
        const char* why;
        DeviceListFault fault;
    } cases[] = {
        {"devices FIFO", fifo, false, "is not a regular file (a FIFO or pipe)",
         DeviceListFault::NotRegular},
        {"devices /dev/zero", "/dev/zero", false, "is not a regular file (a character device)",
         DeviceListFault::NotRegular},
        {"devices huge", huge, false, "is over 64 MiB", DeviceListFault::TooLarge},
        {"passwords FIFO", fifo, true, "is not a regular file (a FIFO or pipe)",
         DeviceListFault::NotRegular},
    };
    // The mode is set again so that the passwords case is refused for being a FIFO, not for being
    // open to others, whatever the umask did to mkfifo's mode.
    ASSERT_EQ(::chmod(fifo.c_str(), 0600), 0);
    for (const auto& c : cases) {
        const std::optional<DeviceListError> refusal =
            RefusedWithin([&c]() -> std::optional<DeviceListError> {
                if (c.passwords) {
                    auto read = ReadPasswordFile(c.path);
                    if (read) return std::nullopt;
                    return std::move(read).error();
                }
                auto read = ReadDeviceList(c.path);
                if (read) return std::nullopt;
                return std::move(read).error();
            });
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->fault, c.fault) << c.name;
        const std::string& error = DeviceListMessage(*refusal);
        EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
    }
    // Lets a reader left blocked on the FIFO go.
    for (int i = 0; i < 4; ++i) {
        // With O_NONBLOCK, opening the writer end fails at once when no reader is waiting; when a
        // reader is blocked the open releases it, and the close then gives it end of file, so up
        // to four stuck reads, one per case, can finish.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    }
}

}  // namespace
