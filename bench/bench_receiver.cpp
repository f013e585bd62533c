// Receiver throughput (1) and its peak memory (7): a sender process streams mixed traffic over
// loopback into the real receiver (framing and log; pictures only counted), and into a bare recv
// loop that writes every byte to a file. The sender lives in a child process so that its buffers
// never count towards this process's resident size.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "BenchCommon.h"
#include "devicesim/SmartEventBuilder.h"
#include "longconn/LongConnection.h"

namespace {

// The sender accepts 2 × kRounds connections, one for each anchor run and one for each receiver
// run.
constexpr int kRounds = 5;  // each round: one anchor run, one receiver run; medians taken

// The child writes this with one write of sizeof(Plan) and the parent reads it back the same way.
// Both sides are the same binary after fork, so the layout matches.
struct Plan {
    std::uint16_t port = 0;
    std::size_t patternBytes = 0;
    std::size_t repetitions = 0;
    std::size_t messagesPerPattern = 0;
    std::size_t smartBytesPerPattern = 0;  // body bytes of messages over the hand-over threshold
    // Whole size, headers included, of the biggest smart event. It sets the peak memory limit.
    std::size_t largestMessage = 0;
};

// Content-Length is computed from the finished body. The body varies through a random serial and
// 100 to 499 filler bytes.
std::string Reply(std::mt19937& rng) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
        "<status>OK</status>\r\n<serial>" +
        std::to_string(rng()) + "</serial>\r\n";
    body += std::string(100 + rng() % 400, 'r') + "\r\n</config>\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    // Only whole 4-byte words are filled, so the last n % 4 bytes stay zero: n = 10 gives 8 random
    // bytes and 2 zero bytes.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const std::uint32_t v = rng();
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

// Whole messages: small replies and alarms around smart events of 1 to 5 MB.
std::string MakePattern(Plan& plan) {
    // Fixed seed: the same pattern and counts on every run.
    std::mt19937 rng(7);
    std::string pattern;
    // Eight events, each after 80 small messages, gives 8 × 81 = 648 messages per pattern.
    for (int event = 0; event < 8; ++event) {
        for (int i = 0; i < 80; ++i) {
            pattern += (rng() % 2) ? Reply(rng)
                                   : devsim::BuildAlarmMessage(1 + static_cast<int>(rng() % 16));
            ++plan.messagesPerPattern;
        }
        // A target of 1 to 5 MB is split over the source picture and four targets. For 2,000,000
        // bytes, raw is 2,000,000 × 3 / 4 / 5 = 300,000 bytes each.
        const std::size_t size = (1 + rng() % 5) * 1000 * 1000;
        const std::size_t raw = size * 3 / 4 / 5;
        devsim::SmartEventSpec ev;
        ev.sourcePicture = RandomBytes(rng, raw);
        for (int t = 0; t < 4; ++t)
            ev.targets.push_back({RandomBytes(rng, raw), std::string("string")});
        // Alternate events wrap at 76 columns or not at all.
        ev.wrapColumn = event % 2 ? 76 : 0;
        ev.minMessageSize = size;
        const std::string message = devsim::BuildSmartEventMessage(ev);
        // Counts the body from just after the blank line to the end of the message. Summed over
        // the pattern, it is what sink.smartBytes must reach for each repetition.
        const std::size_t bodyStart = message.find("\r\n\r\n") + 4;
        plan.smartBytesPerPattern += message.size() - bodyStart;
        plan.largestMessage = std::max(plan.largestMessage, message.size());
        pattern += message;
        ++plan.messagesPerPattern;
    }
    return pattern;
}

// Loops over partial sends and retries after EINTR. An error or a zero-byte send returns false.
bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Child: builds the traffic, listens, and streams it to each connection in writes cut at
// random points.
[[noreturn]] void RunSender(std::size_t totalBytes, int planFd) {
    Plan plan;
    const std::string pattern = MakePattern(plan);
    plan.patternBytes = pattern.size();
    // Rounds totalBytes to the nearest whole number of patterns, at least one. A 20 MB pattern
    // against 1024 MiB (1073.7 MB) gives (1073.7 + 10) / 20 = 54 repetitions.
    plan.repetitions = std::max<std::size_t>(1, (totalBytes + pattern.size() / 2) / pattern.size());

    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd, 4) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        _exit(3);
    plan.port = ntohs(addr.sin_port);
    // The Plan is written only once the socket is listening, so the parent can connect as soon as
    // its read returns.
    if (::write(planFd, &plan, sizeof plan) != static_cast<ssize_t>(sizeof plan)) _exit(3);
    ::close(planFd);

    std::mt19937 rng(11);
    // Each accepted connection gets the whole stream and is then closed. The close ends the
    // anchor's recv loop and is the receiver's close from the device.
    for (int run = 0; run < 2 * kRounds; ++run) {
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) _exit(4);
        for (std::size_t r = 0; r < plan.repetitions; ++r) {
            std::size_t off = 0;
            while (off < pattern.size()) {
                // Mostly large writes, now and then a tiny one, so splits land anywhere.
                std::size_t n = rng() % 8 == 0 ? 1 + rng() % 64 : 1 + rng() % (256 * 1024);
                n = std::min(n, pattern.size() - off);
                if (!SendAll(fd, pattern.data() + off, n)) _exit(5);
                off += n;
            }
        }
        ::close(fd);
    }
    // _exit leaves the forked copy without running destructors or atexit handlers.
    _exit(0);
}

// The counters are updated without the lock, so they are read only after the receiver stops. Only
// closed is guarded, because WaitClosed reads it while the receiver runs.
class CountingSink : public ILongConnectionSink {
public:
    void OnMessage(const FramedMessage& message) override {
        ++messages;
        messageBytes += message.bytes.size();
    }
    void OnSmartEvent(const char*, std::size_t length) override { smartBytes += length; }
    void OnNote(const std::string&) override { ++notes; }
    void OnClosedByDevice() override {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        cv.notify_all();
    }
    bool WaitClosed(int seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return closed; });
    }
    // Written by the receiver thread, read after the join.
    std::size_t messages = 0, messageBytes = 0, smartBytes = 0, notes = 0;

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
};

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 when the socket or the connect fails.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    return fd;
}

// The anchor: recv into the same buffer size the receiver uses, write every byte to a file.
double RunAnchor(const Plan& plan, const std::string& file, std::size_t& got) {
    std::vector<char> buffer(102400);
    const auto start = bench::Clock::now();
    const int fd = ConnectLoopback(plan.port);
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A short write ends the loop early, leaving got below total, which main reports.
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(out);
    ::close(fd);
    // The time includes the connect and the opening of the output file.
    return bench::SecondsSince(start);
}

double RunReceiver(const Plan& plan, const std::string& log, CountingSink& sink, bool& ok) {
    const auto start = bench::Clock::now();
    // Timing starts before the connection is built and runs until the device's close is seen.
    CLongConnection conn(log, &sink);
    ok = conn.Connect("127.0.0.1", "bench", "bench", std::to_string(plan.port)) ==
         CLongConnection::ConnectResult::Ok;
    // Waits up to 300 s for the sender to close. A timeout leaves ok false.
    ok = ok && sink.WaitClosed(300);
    const double seconds = bench::SecondsSince(start);
    // The log is closed after the time is taken, so closing it stays out of the figure.
    conn.CloseLog();
    return seconds;
}

// Sender on one processor, the receiving side (and the receiver thread, which inherits it) on
// another, so that both runs see the same placement instead of the scheduler's moods.
void PinTo(int cpu) {
    // With fewer than two processors no pinning is done.
    if (static_cast<int>(std::thread::hardware_concurrency()) < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

long MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Minor page faults of this process. main counts them across one receiver run.
    return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 1024;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);

    // The pipe carries the Plan from the child to the parent.
    int planPipe[2];
    if (::pipe(planPipe) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    // The child pins to processor 0, closes the read end, and never returns from RunSender.
    if (child == 0) {
        PinTo(0);
        ::close(planPipe[0]);
        RunSender(mib * 1024 * 1024, planPipe[1]);
    }
    ::close(planPipe[1]);
    // The parent pins itself before any receiver thread exists, so those threads inherit processor
    // 1.
    PinTo(1);
    Plan plan;
    // A short read means the child quit before writing its Plan, for example through one of its
    // _exit paths.
    if (::read(planPipe[0], &plan, sizeof plan) != static_cast<ssize_t>(sizeof plan)) {
        std::fprintf(stderr, "sender failed to start\n");
        return 2;
    }
    ::close(planPipe[0]);
    // The bytes each run must receive, and the size each receiver log must reach.
    const std::size_t total = plan.patternBytes * plan.repetitions;
    std::printf("stream: %.1f MiB (%zu x %.1f MB pattern, %zu messages, largest %.2f MB)\n",
                total / 1048576.0, plan.repetitions, plan.patternBytes / 1e6,
                plan.messagesPerPattern * plan.repetitions, plan.largestMessage / 1e6);

    bench::TempDir dir;
    std::vector<double> anchorTimes, receiverTimes;
    std::size_t peak = 0;
    bool allOk = true;
    long receiverFaults = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto anchor = [&] {
            std::size_t got = 0;
            anchorTimes.push_back(RunAnchor(plan, dir / "anchor.bin", got));
            std::filesystem::remove(dir / "anchor.bin");
            if (got != total) {
                std::printf("anchor received %zu of %zu bytes\n", got, total);
                allOk = false;
            }
        };
        auto receiver = [&] {
            CountingSink sink;
            bool ok = false;
            // The peak is reset before each receiver run, so an anchor run never counts. peak
            // keeps the highest figure over the rounds.
            bench::ResetPeakRss();
            const long faultsBefore = MinorFaults();
            receiverTimes.push_back(RunReceiver(plan, dir / "ApiLog.txt", sink, ok));
            receiverFaults = MinorFaults() - faultsBefore;
            peak = std::max(peak, bench::PeakRss());
            std::error_code ec;
            const auto logged = std::filesystem::file_size(dir / "ApiLog.txt", ec);
            std::filesystem::remove(dir / "ApiLog.txt", ec);
            // A run is whole only if the log holds every byte, the message and picture-byte counts
            // match the Plan times the repetitions, and no notes came.
            const bool whole = ok && logged == total &&
                               sink.messages == plan.messagesPerPattern * plan.repetitions &&
                               sink.smartBytes == plan.smartBytesPerPattern * plan.repetitions &&
                               sink.notes == 0;
            if (!whole)
                std::printf(
                    "receiver logged %zu of %zu bytes, %zu messages, %zu picture bytes, %zu "
                    "notes\n",
                    static_cast<std::size_t>(logged), total, sink.messages, sink.smartBytes,
                    sink.notes);
            allOk = allOk && whole;
        };
        // Turns about, so that neither side always runs on the other's leftovers.
        if (round % 2) {
            receiver();
            anchor();
        } else {
            anchor();
            receiver();
        }
        std::printf("round %d: anchor %.2f s, receiver %.2f s (%ld page faults)\n", round + 1,
                    anchorTimes.back(), receiverTimes.back(), receiverFaults);
    }
    // The child is reaped after all ten runs, when it has closed its last connection.
    int status = 0;
    ::waitpid(child, &status, 0);

    // MB/s is total / median seconds / 1e6: 1073.7 MB in a median of 1.2 s gives about 895 MB/s.
    const double anchorRate = total / bench::Median(anchorTimes) / 1e6;
    const double receiverRate = total / bench::Median(receiverTimes) / 1e6;
    const double ratio = receiverRate / anchorRate;
    bench::Result(1, "Receiver throughput", bench::Fmt("%.0f MB/s", receiverRate),
                  bench::Fmt("%.0f MB/s recv+write", anchorRate), ratio, ">= 0.90 of anchor",
                  allOk && ratio >= 0.9);
    // 64 MiB plus room for two of the largest message. A 5.0 MB largest message gives about 64 +
    // 9.5 = 73.5 MiB.
    const double limit = 64.0 * 1048576 + 2.0 * plan.largestMessage;
    bench::Result(7, "Receiver peak RSS", bench::Fmt("%.1f MB", peak / 1048576.0),
                  bench::Fmt("limit %.1f MB", limit / 1048576.0), peak / limit,
                  "< 64 MB + 2 x largest", allOk && peak < limit);
    return 0;
}
