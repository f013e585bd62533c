#pragma once
// Discovery traffic in tests stays inside a private network namespace the test makes itself: the
// test binary runs the one test again under `unshare --net` (root only; skipped with the reason
// otherwise), and inside makes a veth pair `v0`/`v1` (the loopback device does not loop IPv6
// multicast back). Nothing reaches the machine's real interfaces.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace netns {

// Runs testName ("Suite.Name") of this binary again in a new network namespace, with insideVar
// set; success when it passed there.
inline ::testing::AssertionResult RunInNamespace(const char* insideVar,
                                                 const std::string& testName) {
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return ::testing::AssertionFailure() << "no path to this test binary";
    const std::string command = std::string(insideVar) + "=1 /usr/bin/unshare --net -- " +
                                std::string(self.data(), static_cast<std::size_t>(length)) +
                                " --gtest_filter=" + testName + " 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the namespaced run failed: status " << status;
}

// v0 holds 10.77.0.1/24 and fd00:77::1/64; no address is tentative and there is no link-local
// one (which would become the probes' source once its check ends), so probes leave at once.
inline bool PrepareVeth() {
    return std::system(
               "ip link set lo up && ip link add v0 type veth peer name v1 && "
               "ip link set v0 addrgenmode none && ip link set v1 addrgenmode none && "
               "ip link set v0 up && ip link set v1 up && "
               "ip addr add 10.77.0.1/24 dev v0 && "
               "ip addr add fd00:77::1/64 dev v0 nodad") == 0;
}

// The simulator with --discoverable and args, running until the guard ends it (SIGTERM: its Bye);
// prefix runs it through another program (nsenter into a second namespace).
class CDiscoverableSimulator {
public:
    CDiscoverableSimulator(const char* path, std::vector<std::string> args,
                           std::vector<std::string> prefix = {}) {
        args.insert(args.begin(), {path, "--discoverable", "--no-long"});
        args.insert(args.begin(), prefix.begin(), prefix.end());
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        (void)::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~CDiscoverableSimulator() { Stop(); }
    CDiscoverableSimulator(const CDiscoverableSimulator&) = delete;
    CDiscoverableSimulator& operator=(const CDiscoverableSimulator&) = delete;

    // Its short ports, once it prints them: it answers from then on.
    std::vector<int> ShortPorts(int devices) {
        std::vector<int> ports;
        char line[256];
        while (static_cast<int>(ports.size()) < devices && m_out &&
               std::fgets(line, sizeof line, m_out)) {
            const std::string text(line);
            if (text.rfind("short-port ", 0) == 0) ports.push_back(std::atoi(line + 11));
        }
        return ports;
    }
    int Stop() {
        int status = -1;
        if (m_pid > 0) {
            (void)::kill(m_pid, SIGTERM);
            (void)::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out) (void)std::fclose(m_out);
        m_out = nullptr;
        return status;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

}  // namespace netns

// Outside the namespace: runs the test again inside one (or skips, saying why) and returns.
// Inside: makes the veth pair; the rest of the test runs there.
#define DIDUVOZ_IN_NET_NAMESPACE(insideVar, fullTestName)                                       \
    do {                                                                                        \
        if (std::getenv(insideVar) == nullptr) {                                                \
            if (::geteuid() != 0)                                                               \
                GTEST_SKIP() << "a private network namespace (unshare --net) needs root";       \
            if (std::system("/usr/bin/unshare --net true 2>/dev/null") != 0)                    \
                GTEST_SKIP() << "no network namespace can be made here (unshare --net failed)"; \
            EXPECT_TRUE(netns::RunInNamespace(insideVar, fullTestName));                        \
            return;                                                                             \
        }                                                                                       \
        ASSERT_TRUE(netns::PrepareVeth()) << "the namespace's veth pair could not be made";     \
    } while (false)
