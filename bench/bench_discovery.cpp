// Discovery of a thousand devices, only ever inside a private network namespace this program
// makes (it runs itself again under `unshare --net`): the simulator's rack answers one probe
// round, and a responder here times each answer against the moment its device is listed.
// Without root or namespaces the rows say why they were not run.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "discovery/Prober.h"

namespace {

// Set only in the copy of this program that main starts under unshare, which tells that copy it is
// already inside the namespace.
constexpr const char* kInsideVar = "DIDUVOZ_DISCOVERY_BENCH_NETNS";
constexpr int kDevices = 1000;
// Device k answers k * 500 µs after the probe, so device 999 answers at 499.5 ms.
constexpr int kSpreadMs = 500;  // the answers' spread, as devices wait before answering

std::string Mib(double bytes) { return bench::Fmt("%.1f MiB", bytes / (1024.0 * 1024.0)); }

// Without a namespace both rows are still reported, as failed, with the reason.
void NotRun(const std::string& why) {
    bench::Result(26, "discovery: 1,000 listed", "not run", why, 0, "all listed <= 1.5 s", false);
    bench::Result(27, "discovery: answer to listed", "not run", why, 0, "max <= 50 ms", false);
}

// The simulator's rack of kDevices, discoverable, running until the guard ends.
class CRack {
public:
    // Starts the simulator with its stdout on a pipe and reads lines until 1000 of them begin with
    // "long-port "; Ready is true only then. If the simulator fails to start, fgets reaches end of
    // file at once.
    CRack() {
        char exe[] = DIDUVOZ_DEVICESIM_EXE, devices[] = "--devices", count[] = "1000",
             discoverable[] = "--discoverable", noShort[] = "--no-short";
        char* argv[] = {exe, devices, count, discoverable, noShort, nullptr};
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        (void)::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[256];
        int ports = 0;
        while (in && ports < kDevices && std::fgets(line, sizeof line, in))
            if (std::string(line).rfind("long-port ", 0) == 0) ++ports;
        m_ready = ports == kDevices;
        // The read end stays open for the rack's whole life, so the simulator's later output still
        // has a reader.
        m_out = in;
    }
    // The simulator is reaped before the pipe is closed.
    ~CRack() {
        if (m_pid > 0) {
            (void)::kill(m_pid, SIGTERM);
            (void)::waitpid(m_pid, nullptr, 0);
        }
        if (m_out) (void)std::fclose(m_out);
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
};

// Answers the first probe it hears with kDevices ProbeMatches spread evenly over kSpreadMs,
// noting when each left.
class CTimedResponder {
public:
    // One send time is kept per device. The socket shares the discovery port through SO_REUSEADDR
    // and joins the IPv4 group on v0. The serving thread starts only if both the bind and the join
    // succeed.
    CTimedResponder() : m_sent(kDevices) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(discovery::kPort);
        ip_mreqn join{};
        (void)::inet_pton(AF_INET, discovery::kIPv4Group, &join.imr_multiaddr);
        join.imr_ifindex = static_cast<int>(::if_nametoindex("v0"));
        m_ready = ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                  ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        if (m_ready) m_thread = std::thread([this] { Serve(); });
    }
    ~CTimedResponder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) (void)::close(m_fd);
    }
    bool Ready() const { return m_ready; }
    bench::Clock::time_point Sent(int device) const { return m_sent[device]; }
    bool Done() const { return m_done.load(); }

private:
    // The 50 ms poll lets m_stop be seen promptly. The first datagram that holds "/Probe<" and a
    // MessageID is answered and ends the thread; anything else is ignored.
    void Serve() {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) continue;
            const std::string text(buffer.data(), static_cast<std::size_t>(got));
            const std::size_t open = text.find("MessageID>");
            const std::size_t close = text.find("</", open);
            if (text.find("/Probe<") == std::string::npos || open == std::string::npos) continue;
            // "MessageID>" is 10 characters, so "<a:MessageID>urn:uuid:x</a:MessageID>" yields
            // "urn:uuid:x", the value echoed back in RelatesTo.
            const std::string id = text.substr(open + 10, close - open - 10);
            const bench::Clock::time_point start = bench::Clock::now();
            for (int k = 0; k < kDevices && !m_stop; ++k) {
                // Each send waits for an absolute time measured from one start, so lateness does
                // not add up along the 1000 sends. The integer product peaks at 999 * 500 * 1000 =
                // 499,500,000, which fits in an int.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(k * kSpreadMs * 1000 / kDevices));
                const std::string reply = Match(id, k);
                // The time is taken just before sendto, so the measured latency includes the send
                // itself.
                m_sent[k] = bench::Clock::now();
                (void)::sendto(m_fd, reply.data(), reply.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), fromLength);
            }
            m_done = true;
            return;  // one probe's answers are the measure
        }
    }

    // The address "urn:uuid:bench-" followed by the device number is what Inside parses back to
    // index Sent. XAddrs gives each device its own port, 8000 + device.
    static std::string Match(const std::string& relatesTo, int device) {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
               "soap-envelope\" xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
               "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:Action>"
               "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>"
               "<a:MessageID>urn:uuid:bench-answer-" +
               std::to_string(device) + "</a:MessageID><a:RelatesTo>" + relatesTo +
               "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>"
               "<a:EndpointReference><a:Address>urn:uuid:bench-" +
               std::to_string(device) +
               "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
               "<d:Scopes>onvif://www.onvif.org/name/cam-" +
               std::to_string(device) +
               " onvif://www.onvif.org/hardware/Bench</d:Scopes><d:XAddrs>http://10.77.0.1:" +
               std::to_string(8000 + device) +
               "/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
               "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
    }

    int m_fd = -1;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::vector<bench::Clock::time_point> m_sent;
    std::thread m_thread;
};

// One round on v0 over IPv4, stopped once want devices are listed; the time each was listed.
struct Round {
    // Stays -1 unless all want devices were listed.
    double allListedS = -1;
    std::size_t devices = 0;
    std::vector<std::pair<std::string, bench::Clock::time_point>> listed;
};

// The pipe is the stop signal. The callback counts each address only once and timestamps it, and
// when the count reaches want it writes one byte, which makes stop[0], handed to RunProbe,
// readable.
Round Probe(std::size_t want) {
    Round round;
    int stop[2];
    if (::pipe(stop) != 0) return round;
    discovery::ProbeOptions options;
    options.interfaceName = "v0";
    options.ipv6 = false;
    options.timeoutMs = 10000;  // a bound only
    std::set<std::string> seen;
    const bench::Clock::time_point start = bench::Clock::now();
    auto summary = discovery::RunProbe(
        options,
        [&](const discovery::Device& d) {
            if (!seen.insert(d.address).second) return;
            round.listed.emplace_back(d.address, bench::Clock::now());
            // The test is == rather than >=, so the time is taken and the stop byte is written
            // exactly once.
            if (seen.size() == want) {
                round.allListedS = bench::SecondsSince(start);
                (void)::write(stop[1], "x", 1);
            }
        },
        stop[0]);
    (void)::close(stop[0]);
    (void)::close(stop[1]);
    if (summary) round.devices = summary.value().devices;
    return round;
}

int Inside() {
    if (std::system("ip link set lo up && ip link add v0 type veth peer name v1 && "
                    "ip link set v0 addrgenmode none && ip link set v1 addrgenmode none && "
                    "ip link set v0 up && ip link set v1 up && ip addr add 10.77.0.1/24 dev v0") !=
        0) {
        NotRun("no veth pair in the namespace");
        return 0;
    }
    {
        // The rack lives only in this block, so it has been terminated before the responder binds
        // the port, and only the responder answers the second round.
        CRack rack;
        if (!rack.Ready()) {
            NotRun("the simulator's rack did not start");
            return 0;
        }
        bench::ResetPeakRss();
        const std::size_t before = bench::CurrentRss();
        const Round round = Probe(kDevices);
        // The extra memory is the peak during the probe minus the resident size just before it.
        // For example, 4 MiB gives 4194 B per device, just over the 4096 B limit.
        const double held = static_cast<double>(bench::PeakRss()) - static_cast<double>(before);
        const bool all = round.allListedS >= 0;
        bench::Result(26, "discovery: 1,000 listed",
                      all ? bench::Fmt("%.2f s", round.allListedS)
                          : std::to_string(round.listed.size()) + " listed",
                      bench::Fmt("answers spread over %.1f s", kSpreadMs / 1000.0),
                      all ? round.allListedS / (kSpreadMs / 1000.0) : 0, "all listed <= 1.5 s",
                      all && round.allListedS <= 1.5);
        bench::Result(26, "discovery: 1,000 memory", Mib(held) + " peak above idle",
                      bench::Fmt("%.0f B per device", held / kDevices), held / kDevices / 4096,
                      "<= 4 KiB per device", held / kDevices <= 4096);
    }
    CTimedResponder responder;
    if (!responder.Ready()) {
        bench::Result(27, "discovery: answer to listed", "not run", "no responder", 0,
                      "max <= 50 ms", false);
        return 0;
    }
    const Round round = Probe(kDevices);
    std::vector<double> latenciesMs;
    for (const auto& [address, at] : round.listed) {
        // "urn:uuid:bench-42" gives 42. Numbers outside 0..999 are skipped rather than used as an
        // index into Sent.
        const int device = std::atoi(address.c_str() + std::string("urn:uuid:bench-").size());
        if (device < 0 || device >= kDevices) continue;
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(at - responder.Sent(device)).count());
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // After the sort the worst latency is the last one; with no latencies it is reported as 0.
    const double worst = latenciesMs.empty() ? 0 : latenciesMs.back();
    const double p50 = bench::Median(latenciesMs);
    bench::Result(27, "discovery: answer to listed",
                  bench::Fmt("max %.2f ms", worst) + bench::Fmt(", p50 %.3f ms", p50),
                  std::to_string(latenciesMs.size()) + " of 1,000 answers listed", worst / 50.0,
                  "max <= 50 ms", latenciesMs.size() == kDevices && worst <= 50.0);
    return 0;
}

}  // namespace

int main() {
    // The copy started under unshare goes straight to the measurement.
    if (std::getenv(kInsideVar) != nullptr) return Inside();
    if (::geteuid() != 0) {
        NotRun("needs root (unshare --net)");
        return 0;
    }
    std::vector<char> self(4096);
    // readlink does not add a terminating NUL, so one byte is held back and the returned length is
    // used when building the command.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    // A trial unshare of `true` checks that a network namespace can actually be made before this
    // program runs itself again.
    if (length <= 0 || std::system("/usr/bin/unshare --net true 2>/dev/null") != 0) {
        NotRun("no network namespace can be made here");
        return 0;
    }
    // Sets the marker variable and runs this same executable again in a new network namespace; the
    // exit status reflects that copy's success.
    const std::string command = std::string(kInsideVar) + "=1 /usr/bin/unshare --net -- " +
                                std::string(self.data(), static_cast<std::size_t>(length));
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
