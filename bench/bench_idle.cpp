// Memory of an idle long connection (17): many connections of their own, each with its receiver
// thread, held open after one alarm each; and many receive streams sharing one scratch buffer, as
// an event loop holds them, each idle after a smart event of 5 MB. The figure is the growth of
// the resident size divided by the count. The allocator is asked to hand back what it keeps free
// before each reading: that cache belongs to the process, whatever the number of connections.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "devicesim/SmartEventBuilder.h"
#include "longconn/LongConnection.h"
#include "longconn/ReceiveStream.h"

namespace {

constexpr std::size_t kLimit = 64 * 1024;

class CountingSink : public ILongConnectionSink {
public:
    void OnMessage(const FramedMessage&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++messages;
        changed.notify_all();
    }
    void OnSmartEvent(const char*, std::size_t) override {}
    void OnNote(const std::string&) override {}
    void OnClosedByDevice() override {}
    bool WaitMessages(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return messages >= n; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t messages = 0;
};

std::size_t SettledRss() {
    ::malloc_trim(0);
    return bench::CurrentRss();
}

// Bytes per connection, or a negative figure when the run failed.
double IdleConnections(std::size_t count, const std::string& dir) {
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd, static_cast<int>(count)) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const std::string alarm = devsim::BuildAlarmMessage(1);

    CountingSink sink;
    std::vector<std::unique_ptr<CLongConnection>> conns;
    conns.reserve(count);
    std::vector<int> peers;
    peers.reserve(count);
    const std::size_t before = SettledRss();
    bool ok = true;
    for (std::size_t i = 0; i < count && ok; ++i) {
        conns.push_back(
            std::make_unique<CLongConnection>(dir + "/" + std::to_string(i) + ".txt", &sink));
        ok = conns.back()->Connect("127.0.0.1", "bench", "bench", port) ==
             CLongConnection::ConnectResult::Ok;
        const int fd = ok ? ::accept(lfd, nullptr, nullptr) : -1;
        ok = ok && fd >= 0 &&
             ::send(fd, alarm.data(), alarm.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(alarm.size());
        peers.push_back(fd);
    }
    // Every receiver has run through a message and waits for the next.
    ok = ok && sink.WaitMessages(count);
    const std::size_t after = SettledRss();
    conns.clear();
    for (const int fd : peers)
        if (fd >= 0) ::close(fd);
    ::close(lfd);
    if (!ok) return -1;
    return (static_cast<double>(after) - static_cast<double>(before)) / count;
}

// Bytes per stream. The logs go to /dev/null: the stream's own log file and its handle are the
// same, and the disk is spared 5 MB a stream.
double IdleStreams(std::size_t count, const std::string& message) {
    CountingSink sink;
    std::vector<std::unique_ptr<CReceiveStream>> streams;
    streams.reserve(count);
    std::vector<char> scratch(16 * 1024);
    std::mt19937 rng(3);
    const std::size_t before = SettledRss();
    for (std::size_t i = 0; i < count; ++i) {
        streams.push_back(std::make_unique<CReceiveStream>("/dev/null", &sink));
        CReceiveStream& stream = *streams.back();
        stream.Begin();
        for (std::size_t at = 0; at < message.size();) {
            const std::span<char> window = stream.ReadWindow(scratch);
            const std::size_t n = std::min<std::size_t>(
                {window.size(), message.size() - at, 1 + rng() % (128 * 1024)});
            std::memcpy(window.data(), message.data() + at, n);
            stream.Received(n);
            at += n;
        }
    }
    const bool ok = sink.WaitMessages(count);
    const std::size_t after = SettledRss();
    if (!ok) return -1;
    return (static_cast<double>(after) - static_cast<double>(before)) / count;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t connections = 200;
    std::size_t streams = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--connections") == 0)
            connections = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--streams") == 0)
            streams = std::strtoull(argv[i + 1], nullptr, 10);
    }
    bench::TempDir dir;
    devsim::SmartEventSpec ev;
    ev.sourcePicture = std::string(600 * 1000, 'p');
    ev.minMessageSize = 5 * 1000 * 1000;
    const std::string message = devsim::BuildSmartEventMessage(ev);

    const double perConnection = IdleConnections(connections, dir.path());
    const double perStream = IdleStreams(streams, message);
    std::printf("%zu idle connections, receiver thread each: %.1f KiB each\n", connections,
                perConnection / 1024);
    std::printf("%zu idle streams on one scratch, after a %.1f MB message each: %.1f KiB each\n",
                streams, message.size() / 1e6, perStream / 1024);
    const bool ok = perConnection >= 0 && perStream >= 0;
    const double worst = std::max(perConnection, perStream);
    bench::Result(17, "Idle long connection memory",
                  bench::Fmt("%.1f KiB", worst / 1024) + (ok ? "" : " (failed)"),
                  bench::Fmt("limit %.0f KiB", kLimit / 1024.0), worst / kLimit,
                  "<= 64 KiB per connection", ok && worst <= kLimit);
    return 0;
}
