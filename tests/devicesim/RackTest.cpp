// The simulator playing a rack: ports device by device, pushes on each device's timers, and a
// record per device of every byte its long port sent, which must be exactly what its consoles
// received.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestDir.h"
#include "tests/cli/CliProcess.h"

namespace {

// Upper bound in milliseconds for every wait on sockets and on the simulator process.
constexpr int kWaitMs = 20000;

// Returns a descriptor connected to the loopback port, or -1; when the connect fails the socket is
// closed so it does not leak, and SOCK_CLOEXEC keeps it out of any program started by exec.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool SendText(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return rather than SIGPIPE; a
    // partial send counts as failure and is not retried.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// A console's side of one connection: everything it received, and whether the device closed.
struct Peer {
    int fd = -1;
    std::string received;
    bool ended = false;
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads from every open peer until pred holds or the deadline passes.
template <class Pred>
bool PumpUntil(std::vector<Peer*> peers, Pred pred, int timeoutMs = kWaitMs) {
    // The deadline is fixed once, and each pass polls only for the time that is left, so many
    // short wakeups cannot stretch the wait.
    const long long deadline = NowMs() + timeoutMs;
    while (!pred()) {
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        std::vector<pollfd> fds;
        std::vector<Peer*> open;
        for (Peer* p : peers)
            if (!p->ended) {
                fds.push_back({p->fd, POLLIN, 0});
                open.push_back(p);
            }
        // When every peer has ended no more data can come, so the predicate's current value is
        // final.
        if (fds.empty()) return pred();
        // A timeout or an error from poll, including an interrupted call, just loops back to test
        // the predicate and the deadline.
        if (::poll(fds.data(), fds.size(), int(left)) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buffer[65536];
            // Any revents triggers a recv, hang-ups included; a return of 0 (orderly close) or -1
            // marks the peer ended.
            const ssize_t n = ::recv(open[i]->fd, buffer, sizeof buffer, 0);
            if (n > 0)
                open[i]->received.append(buffer, std::size_t(n));
            else
                open[i]->ended = true;
        }
    }
    return true;
}

// The stream cut into whole messages by their Content-Length; false when it ends inside one.
bool SplitMessages(const std::string& stream, std::vector<std::string>& messages) {
    // Each message is its head up to the blank line plus Content-Length body bytes: with
    // "\r\n\r\n" found at 40 and a length of 9, the message ends at 40 + 4 + 9 = 53, where the
    // next one starts.
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t headEnd = stream.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) return false;
        // The label must fall inside this message's head, because a later message's label would
        // give a wrong length; the search is case-sensitive, and the 16 skipped characters are the
        // label itself.
        const std::size_t label = stream.find("Content-Length: ", at);
        if (label == std::string::npos || label > headEnd) return false;
        const std::size_t length = std::strtoul(stream.c_str() + label + 16, nullptr, 10);
        const std::size_t end = headEnd + 4 + length;
        // A body cut short makes the result false, while the messages already pushed are kept.
        if (end > stream.size()) return false;
        messages.push_back(stream.substr(at, end - at));
        at = end;
    }
    return true;
}

// Counts overlapping matches too, because each search resumes one character past the last match.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The declared length of 9 matches the 9 bytes of "<config/>".
const std::string kSubscribe =
    "POST /SetSubscribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n<config/>";

}  // namespace

TEST(Rack, EachDeviceRecordsExactlyWhatItsConsolesReceived) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // Three simulated devices, each recording its long-port bytes under rec and listed in the
    // devices file; the smart event size is checked below as a lower bound on each smart event
    // message.
    CliProcess sim({"--devices", "3", "--record", dir / "rec", "--devices-file", dir / "devices",
                    "--alarm-every", "0.05", "--smart-every", "0.1", "--smart-size", "30000"},
                   {}, DIDUVOZ_CLI_PATH);
    // Parsing waits until the output holds at least six newlines; operator>> splits on any
    // whitespace, so the exact line layout does not matter to it.
    ASSERT_TRUE(
        sim.WaitForOutput([](const std::string& out) { return Count(out, "\n") >= 6; }, kWaitMs))
        << sim.Err();

    // One pair a line, device by device.
    std::istringstream lines(sim.Out());
    std::vector<int> longPorts, shortPorts;
    for (int n = 0; n < 3; ++n) {
        std::string word;
        int port = 0;
        lines >> word >> port;
        EXPECT_EQ(word, "long-port");
        longPorts.push_back(port);
        lines >> word >> port;
        EXPECT_EQ(word, "short-port");
        shortPorts.push_back(port);
    }
    std::string devices;
    for (int n = 0; n < 3; ++n)
        devices += "dev" + std::to_string(n + 1) + " 127.0.0.1 " + std::to_string(longPorts[n]) +
                   " " + std::to_string(shortPorts[n]) + " admin\n";
    // The devices file must list the devices in port order, each with loopback, both ports and the
    // user admin.
    EXPECT_EQ(TestDir::Read(dir / "devices"), devices);

    // Device 1: one connection. Device 2: a connection the console closes, then another.
    // Device 3: a second connection beside the first; pushes move to the newest.
    Peer first[3], second[3];
    for (int n = 0; n < 3; ++n) {
        first[n].fd = Connect(longPorts[n]);
        ASSERT_GE(first[n].fd, 0);
        // Each first connection subscribes before any pumping, so the timed pushes that follow
        // reach it.
        ASSERT_TRUE(SendText(first[n].fd, kSubscribe));
    }
    auto smartEvents = [](const Peer& p) { return Count(p.received, "POST /SendSmartEvent"); };
    // Two smart events on each connection show that every device's timers are firing.
    ASSERT_TRUE(PumpUntil({&first[0], &first[1], &first[2]}, [&] {
        return smartEvents(first[0]) >= 2 && smartEvents(first[1]) >= 2 &&
               smartEvents(first[2]) >= 2;
    }));
    ::shutdown(first[1].fd, SHUT_WR);
    // Closing only the write side sends an end of stream; the wait lasts until device 2 closes its
    // side too, so its second connection is not opened beside the first.
    ASSERT_TRUE(PumpUntil({&first[0], &first[1], &first[2]}, [&] { return first[1].ended; }));
    for (int n : {1, 2}) {
        second[n].fd = Connect(longPorts[n]);
        ASSERT_GE(second[n].fd, 0);
        ASSERT_TRUE(SendText(second[n].fd, kSubscribe));
    }
    // first[1] has already ended, and PumpUntil skips it.
    std::vector<Peer*> all{&first[0], &first[1], &first[2], &second[1], &second[2]};
    ASSERT_TRUE(
        PumpUntil(all, [&] { return smartEvents(second[1]) >= 2 && smartEvents(second[2]) >= 2; }));

    // After SIGTERM the wait lasts until every connection is closed by the device, so all sent
    // bytes have been read before they are compared with the records.
    sim.Signal(SIGTERM);
    ASSERT_TRUE(PumpUntil(all, [&] {
        for (Peer* p : all)
            if (!p->ended) return false;
        return true;
    }));
    ASSERT_TRUE(sim.WaitExit(kWaitMs)) << sim.Err();
    EXPECT_EQ(sim.ExitStatus(), 0) << sim.Err();

    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("device " + std::to_string(n + 1));
        // The comparison expects each record to be the first connection's bytes followed by the
        // second's.
        const std::string stream = first[n].received + second[n].received;
        EXPECT_TRUE(stream == TestDir::Read(dir / ("rec/" + std::to_string(n + 1) + ".bin")))
            << "received " << stream.size() << " bytes";
        // Pushes finish before the simulator stops, and each device names its own address.
        std::vector<std::string> messages;
        EXPECT_TRUE(SplitMessages(stream, messages));
        const std::string own =
            "<![CDATA[127.0.0.1:" + std::to_string(longPorts[n]) + "]]></serverAddress>";
        // The address appears once per connection the device served: one for device 1, two for
        // devices 2 and 3.
        EXPECT_EQ(Count(stream, own), n == 0 ? 1u : 2u);
        for (const std::string& m : messages)
            if (m.rfind("POST /SendSmartEvent", 0) == 0) {
                // Each smart event must be at least the 30000 bytes asked for on the command line.
                EXPECT_GE(m.size(), 30000u);
            }
    }
}

// Each argument set combines options that only fit a single device, and the CLI must reject each
// one with exit status 2.
TEST(Rack, OneDeviceFeaturesAreRefusedForARack) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    const std::vector<std::vector<std::string>> cases = {
        {"--devices", "0"},
        {"--devices", "2", "--commands"},
        {"--record", dir / "rec", "--push-file", dir / "bytes"},
    };
    for (const auto& args : cases) {
        CliResult r = RunCli(args, {}, kWaitMs, DIDUVOZ_CLI_PATH);
        // The first two arguments identify the failing case.
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << "\n" << r.err;
    }
}
