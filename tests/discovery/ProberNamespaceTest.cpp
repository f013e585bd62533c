// Discovery on the wire, only ever inside a private network namespace this test makes: the test
// runs itself again under `unshare --net` (tests/NetNamespace.h), makes veth pairs there and
// probes a small responder or the simulator. Nothing reaches the machine's real interfaces.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "discovery/Prober.h"
#include "tests/NetNamespace.h"
#include "tests/discovery/DiscoveryText.h"

namespace {

constexpr const char* kInsideVar = "DIDUVOZ_DISCOVERY_NETNS";

// A device that answers probes on its own (no product code): it ignores the first `ignore`
// probes and, when wrongRelatesTo, relates its match to a MessageID that was never sent.
class CResponder {
public:
    CResponder(bool v6, int ignore, bool wrongRelatesTo)
        : m_v6(v6), m_ignore(ignore), m_wrong(wrongRelatesTo) {
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const unsigned v0 = ::if_nametoindex("v0");
        if (v6) {
            (void)::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(discovery::kPort);
            m_ready = ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            ipv6_mreq join{};
            (void)::inet_pton(AF_INET6, discovery::kIPv6Group, &join.ipv6mr_multiaddr);
            join.ipv6mr_interface = v0;
            m_ready = m_ready &&
                      ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) == 0;
        } else {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(discovery::kPort);
            m_ready = ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            ip_mreqn join{};
            (void)::inet_pton(AF_INET, discovery::kIPv4Group, &join.imr_multiaddr);
            join.imr_ifindex = static_cast<int>(v0);
            m_ready = m_ready &&
                      ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        }
        m_ready = m_ready && ::pipe(m_stop) == 0;
        if (m_ready) m_thread = std::thread([this] { Serve(); });
    }
    ~CResponder() {
        if (m_thread.joinable()) {
            (void)::write(m_stop[1], "x", 1);  // the thread ends on any byte
            m_thread.join();
        }
        for (int fd : {m_fd, m_stop[0], m_stop[1]})
            if (fd >= 0) (void)::close(fd);
    }
    bool Ready() const { return m_ready; }
    int Probes() const { return m_probes.load(); }

private:
    void Serve() {
        std::vector<char> buffer(65536);
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) continue;
            const std::string text(buffer.data(), static_cast<std::size_t>(got));
            const std::size_t open = text.find("<a:MessageID>");
            const std::size_t close = text.find("</a:MessageID>");
            if (text.find("/Probe</a:Action>") == std::string::npos || open == std::string::npos ||
                close == std::string::npos)
                continue;  // an announcement or someone's reply
            if (m_probes.fetch_add(1) < m_ignore) continue;
            const std::string id = text.substr(open + 13, close - open - 13);
            discovery_test::Match match{"urn:uuid:responder"};
            match.xaddrs = m_v6 ? "http://[fd00:77::1]:8080/onvif/device_service"
                                : "http://10.77.0.1:8080/onvif/device_service";
            const std::string reply = discovery_test::ProbeMatches(
                m_wrong ? "urn:uuid:00000000-0000-4000-8000-000000000000" : id, {match});
            (void)::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           fromLength);
        }
    }

    bool m_v6;
    int m_ignore;
    bool m_wrong;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_ready = false;
    std::atomic<int> m_probes{0};
    std::thread m_thread;
};

struct CliRun {
    int status = -1;
    std::string out;
};

// diduvoz-cli with args; standard error is left to the test's own.
CliRun RunCliHere(const std::string& args) {
    CliRun run;
    const std::string command = std::string(DIDUVOZ_CLI_PATH) + " " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// The command line prints each device found (text and JSON lines) and exits 1 when none answered.
TEST(DiscoveryNamespace, CliPrintsDevicesAndSaysWhenNoneAnswered) {
    DIDUVOZ_IN_NET_NAMESPACE(kInsideVar,
                             "DiscoveryNamespace.CliPrintsDevicesAndSaysWhenNoneAnswered");
    {
        CResponder responder(false, 0, false);
        ASSERT_TRUE(responder.Ready());
        const CliRun text = RunCliHere("discover --interface v0 --ipv4 --timeout 1");
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.out,
                  "found 10.77.0.1 urn:uuid:responder on v0: name \"Cam\", hardware \"HW-1\", "
                  "location \"\", xaddrs http://10.77.0.1:8080/onvif/device_service, types "
                  "dn:NetworkVideoTransmitter\n");
        const CliRun json = RunCliHere("--json discover --interface v0 --ipv4 --timeout 1");
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out.rfind("{\"kind\":\"device\",\"endpoint\":\"urn:uuid:responder\"", 0), 0u)
            << json.out;
        EXPECT_NE(json.out.find("\n{\"kind\":\"end\",\"devices\":1,"), std::string::npos)
            << json.out;
    }
    const CliRun none = RunCliHere("discover --interface v0 --timeout 0.5");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    for (const char* usage : {"discover --interface no-such-if --timeout 0.5",
                              "discover --unicast camera.invalid --timeout 0.5"}) {
        const CliRun refused = RunCliHere(usage);
        EXPECT_EQ(refused.status, 2) << usage;
        EXPECT_EQ(refused.out, "") << usage;
    }
}

// Over each family the probe finds the device, also when its first two probes are lost; a match
// related to a probe we never sent is counted and ignored.
TEST(DiscoveryNamespace, ProbeFindsTheResponderInAPrivateNamespace) {
    DIDUVOZ_IN_NET_NAMESPACE(kInsideVar,
                             "DiscoveryNamespace.ProbeFindsTheResponderInAPrivateNamespace");
    const struct {
        const char* name;
        bool v6;
        int ignore;
        bool wrong;
        bool found;
    } kCases[] = {
        {"IPv4", false, 0, false, true},
        {"IPv6", true, 0, false, true},
        {"IPv4, two probes lost", false, 2, false, true},
        {"IPv6, two probes lost", true, 2, false, true},
        {"wrong RelatesTo", false, 0, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CResponder responder(c.v6, c.ignore, c.wrong);
        ASSERT_TRUE(responder.Ready());
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        discovery::ProbeOptions options;
        options.ipv4 = !c.v6;
        options.ipv6 = c.v6;
        options.interfaceName = "v0";
        // The whole round when nothing answers: every resend has gone out well before.
        options.timeoutMs = 2000;
        std::vector<discovery::Device> found;
        auto summary = discovery::RunProbe(
            options,
            [&](const discovery::Device& device) {
                found.push_back(device);
                (void)::write(stop[1], "x", 1);  // found: end the round now
            },
            stop[0]);
        (void)::close(stop[0]);
        (void)::close(stop[1]);
        ASSERT_TRUE(summary) << discovery::ProbeFailureMessage(summary.error());
        EXPECT_EQ(summary.value().listening, true);
        if (!c.found) {
            EXPECT_TRUE(found.empty());
            EXPECT_GE(summary.value().notOurs, 1u);
            EXPECT_EQ(responder.Probes(), discovery::kUdpRepeat);
            continue;
        }
        ASSERT_EQ(found.size(), 1u)
            << "sent " << summary.value().sent << ", probes seen " << responder.Probes()
            << ", unreadable " << summary.value().unreadable;
        EXPECT_EQ(found[0].address, "urn:uuid:responder");
        EXPECT_EQ(found[0].origin.interfaceName, "v0");
        EXPECT_EQ(found[0].origin.from, c.v6 ? "fd00:77::1" : "10.77.0.1");
        EXPECT_FALSE(found[0].origin.otherSubnet);
        EXPECT_EQ(found[0].facts.name, "Cam");
        EXPECT_EQ(responder.Probes(), c.ignore + 1);
    }
}

namespace {

// Every device's latest report, by endpoint, for a round running on another thread.
struct CSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, discovery::Device> devices;
    void Report(const discovery::Device& d) {
        std::lock_guard<std::mutex> lock(mutex);
        devices[d.address] = d;
        changed.notify_all();
    }
    // Waits (bounded) until count devices are known with gone as given.
    bool WaitFor(std::size_t count, bool gone) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            std::size_t n = 0;
            for (const auto& [address, d] : devices) n += d.gone == gone ? 1 : 0;
            return n == count;
        });
    }
};

}  // namespace

// The simulator's rack: each device announces itself and says Bye as its own endpoint, and a
// probe round finds all of them even when the first two probes go unanswered.
TEST(DiscoveryNamespace, SimulatorRackSaysHelloByeAndAnswersTheThirdProbe) {
    DIDUVOZ_IN_NET_NAMESPACE(kInsideVar,
                             "DiscoveryNamespace.SimulatorRackSaysHelloByeAndAnswersTheThirdProbe");
    {
        CSeen seen;
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        std::mutex readyMutex;
        std::condition_variable readyChanged;
        bool ready = false;
        discovery::ProbeOptions options;
        options.interfaceName = "v0";
        options.timeoutMs = 30000;  // a bound only: the test stops the round
        options.listening = [&] {
            std::lock_guard<std::mutex> lock(readyMutex);
            ready = true;
            readyChanged.notify_all();
        };
        bool listening = false;
        std::thread round([&] {
            auto summary = discovery::RunProbe(
                options, [&](const discovery::Device& d) { seen.Report(d); }, stop[0]);
            listening = summary && summary.value().listening;
        });
        {
            std::unique_lock<std::mutex> lock(readyMutex);
            readyChanged.wait(lock, [&] { return ready; });
        }
        netns::CDiscoverableSimulator sim(DIDUVOZ_DEVICESIM_PATH, {"--devices", "3"});
        EXPECT_EQ(sim.ShortPorts(3).size(), 3u);
        EXPECT_TRUE(seen.WaitFor(3, false)) << "no Hello from each device";
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_TRUE(seen.WaitFor(3, true)) << "no Bye from each device";
        (void)::write(stop[1], "x", 1);
        round.join();
        (void)::close(stop[0]);
        (void)::close(stop[1]);
        EXPECT_TRUE(listening);
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_EQ(seen.devices.size(), 3u);
        const discovery::Device& first = seen.devices.begin()->second;
        EXPECT_EQ(first.facts.hardware, "DidUvozSim");
        ASSERT_EQ(first.xaddrs.size(), 1u);
        EXPECT_EQ(first.xaddrs[0].rfind("http://127.0.0.1:", 0), 0u) << first.xaddrs[0];
    }
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        netns::CDiscoverableSimulator sim(DIDUVOZ_DEVICESIM_PATH,
                                          {"--devices", "2", "--ignore-probes", "2"});
        EXPECT_EQ(sim.ShortPorts(2).size(), 2u);
        discovery::ProbeOptions options;
        options.interfaceName = "v0";
        options.ipv4 = !v6;
        options.ipv6 = v6;
        options.timeoutMs = 3000;  // a bound only: the round stops once both answered
        CSeen seen;
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        auto summary = discovery::RunProbe(
            options,
            [&](const discovery::Device& d) {
                seen.Report(d);
                if (seen.devices.size() == 2) (void)::write(stop[1], "x", 1);
            },
            stop[0]);
        (void)::close(stop[0]);
        (void)::close(stop[1]);
        ASSERT_TRUE(summary);
        EXPECT_EQ(seen.devices.size(), 2u);
    }
}

namespace {

std::string NetNamespaceOf(const std::string& pid) {
    std::vector<char> link(256);
    const ssize_t length =
        ::readlink(("/proc/" + pid + "/ns/net").c_str(), link.data(), link.size() - 1);
    return length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : std::string();
}

// A second namespace, the devices' side of the wires, held by a sleeping process; commands run
// in it through nsenter.
class CPeerNamespace {
public:
    CPeerNamespace() {
        char unshare[] = "/usr/bin/unshare", net[] = "--net", dashes[] = "--",
             sleep[] = "/bin/sleep", seconds[] = "600";
        char* argv[] = {unshare, net, dashes, sleep, seconds, nullptr};
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        // unshare execs sleep once its namespace is made: wait (bounded) until it has.
        const std::string own = NetNamespaceOf("self");
        for (int n = 0; n < 500 && !m_ready; ++n) {
            const std::string peer = NetNamespaceOf(std::to_string(m_pid));
            m_ready = !peer.empty() && peer != own;
            if (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CPeerNamespace() {
        if (m_pid > 0) {
            (void)::kill(m_pid, SIGKILL);
            (void)::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }
    std::string Pid() const { return std::to_string(m_pid); }
    bool Run(const std::string& commands) const {
        return std::system(
                   ("/usr/bin/nsenter -t " + Pid() + " -n sh -c '" + commands + "'").c_str()) == 0;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

}  // namespace

// Two wires to the device's namespace: v0 in the device's subnet, w0 in another one (the device
// answers there from 10.99.0.2 / fd00:99::2). Probes go out of both interfaces over both
// families; every answer is named by the interface it came on, and those from outside that
// interface's subnet are flagged.
TEST(DiscoveryNamespace, TwoInterfacesBothFamiliesAndTheOtherSubnet) {
    DIDUVOZ_IN_NET_NAMESPACE(kInsideVar,
                             "DiscoveryNamespace.TwoInterfacesBothFamiliesAndTheOtherSubnet");
    CPeerNamespace peer;
    ASSERT_TRUE(peer.Ready()) << "no second namespace";
    ASSERT_EQ(
        std::system(("ip link set v1 netns " + peer.Pid() +
                     " && ip link add w0 type veth peer name w1 && "
                     "ip link set w0 addrgenmode none && ip link set w1 addrgenmode none && "
                     "ip link set w1 netns " +
                     peer.Pid() +
                     " && ip link set w0 up && ip addr add 10.88.0.1/24 dev w0 && "
                     "ip addr add fd00:88::1/64 dev w0 nodad && "
                     "ip route add 10.99.0.0/24 dev w0 && ip -6 route add fd00:99::/64 dev w0")
                        .c_str()),
        0);
    ASSERT_TRUE(
        peer.Run("ip link set lo up && ip link set v1 up && ip link set w1 up && "
                 "ip addr add 10.77.0.2/24 dev v1 && ip addr add fd00:77::2/64 dev v1 nodad && "
                 "ip addr add 10.99.0.2/24 dev w1 && ip addr add fd00:99::2/64 dev w1 nodad && "
                 "ip route add 10.88.0.0/24 dev w1 && ip -6 route add fd00:88::/64 dev w1"));
    netns::CDiscoverableSimulator sim(DIDUVOZ_DEVICESIM_PATH, {},
                                      {"/usr/bin/nsenter", "-t", peer.Pid(), "-n"});
    ASSERT_EQ(sim.ShortPorts(1).size(), 1u);

    const struct {
        const char* interfaceName;
        bool v6;
        const char* from;
        bool otherSubnet;
    } kCases[] = {
        {"v0", false, "10.77.0.2", false},
        {"v0", true, "fd00:77::2", false},
        {"w0", false, "10.99.0.2", true},
        {"w0", true, "fd00:99::2", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.interfaceName) + (c.v6 ? " IPv6" : " IPv4"));
        discovery::ProbeOptions options;
        options.interfaceName = c.interfaceName;
        options.ipv4 = !c.v6;
        options.ipv6 = c.v6;
        options.timeoutMs = 5000;  // a bound only: the round stops at the first answer
        std::vector<discovery::Device> found;
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        auto summary = discovery::RunProbe(
            options,
            [&](const discovery::Device& d) {
                found.push_back(d);
                (void)::write(stop[1], "x", 1);
            },
            stop[0]);
        (void)::close(stop[0]);
        (void)::close(stop[1]);
        ASSERT_TRUE(summary);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].origin.interfaceName, c.interfaceName);
        EXPECT_EQ(found[0].origin.from, c.from);
        EXPECT_EQ(found[0].origin.otherSubnet, c.otherSubnet);
    }

    // One round on every interface and family hears the device on both wires.
    discovery::ProbeOptions every;
    every.timeoutMs = 10000;  // a bound only
    std::set<std::string> heard;
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    auto summary = discovery::RunProbe(
        every,
        [&](const discovery::Device& d) {
            heard.insert(d.origin.interfaceName + " " + d.origin.from);
            if (heard.size() == 4) (void)::write(stop[1], "x", 1);
        },
        stop[0]);
    (void)::close(stop[0]);
    (void)::close(stop[1]);
    ASSERT_TRUE(summary);
    EXPECT_EQ(heard, (std::set<std::string>{"v0 10.77.0.2", "v0 fd00:77::2", "w0 10.99.0.2",
                                            "w0 fd00:99::2"}));
}
