// diduvoz-devicesim: plays the device on 127.0.0.1 for people and scripts.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "DiscoveryResponder.h"
#include "LongPortServer.h"
#include "RackServer.h"
#include "SamplePicture.h"
#include "ShortPortServer.h"
#include "SimOptions.h"
#include "SmartEventBuilder.h"
#include "Version.h"
#include "common/DeviceDefaults.h"

namespace {
// Set by the signal handler, by the "quit" command and when the command reader hits the end of
// stdin. The main loop and WaitForStop poll it every 50 ms.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The rules read from the options' NAME=... texts ride along with the options themselves.
struct Options : devsim::SimOptions {
    // Keyed by the rule's NAME. Each rule kind fills its own field of the same entry, so "--status
    // a=500" and "--delay a=10" end up on one path.
    std::map<std::string, devsim::PathFault> faults;
};

// Replies over 16 MiB are refused by file size before any byte is read.
constexpr std::size_t kReplyFileLimit = std::size_t{16} * 1024 * 1024;
// One hour, the largest delay that --delay accepts.
constexpr long long kMaxPathDelayMs = 3600000;

// ok reports only whether the file opened; on failure the result is empty.
std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Draws fresh JPEGs on every call, seeded from seq so events differ. For seq 2, the source uses
// seed 2 and two targets use seeds 15 and 16.
std::string SmartEvent(const Options& o, int seq) {
    auto picture = [&o](int width, int height, int seed) {
        std::string jpeg = devsim::MakeJpeg(width, height, seed);
        return o.smartBrokenJpeg ? devsim::CutJpeg(jpeg) : jpeg;
    };
    devsim::SmartEventSpec ev;
    ev.smartType = o.smartType;
    ev.sourcePicture = picture(320, 240, seq);
    for (int i = 0; i < o.smartTargets; ++i)
        ev.targets.push_back({picture(96, 96, seq * 7 + i + 1)});
    ev.wrapColumn = std::size_t(o.smartWrap);
    ev.minMessageSize = o.smartSize;
    return devsim::BuildSmartEventMessage(ev);
}

// A rack's smart events: pictures drawn once, each event's made unique by a comment naming the
// device, the event and the picture, so a benchmark can tell every picture apart without the
// simulator drawing a hundred JPEGs a second.
class CRackEvents {
public:
    // Draws kSets sets up front with the same seed scheme as SmartEvent, with k from 1 to 8 in
    // place of seq.
    explicit CRackEvents(const Options& o) : m_o(o) {
        auto picture = [&o](int width, int height, int seed) {
            std::string jpeg = devsim::MakeJpeg(width, height, seed);
            return o.smartBrokenJpeg ? devsim::CutJpeg(jpeg) : jpeg;
        };
        for (int k = 1; k <= kSets; ++k) {
            m_sources.push_back(picture(320, 240, k));
            std::vector<std::string> targets;
            // The clamp stops a negative target count from becoming a huge size_t in reserve.
            targets.reserve(std::size_t(std::max(o.smartTargets, 0)));
            for (int i = 0; i < o.smartTargets; ++i)
                targets.push_back(picture(96, 96, k * 7 + i + 1));
            m_targets.push_back(std::move(targets));
        }
    }
    std::string operator()(int device, int seq) const {
        // Events cycle through the sets: seq 1 and seq 9 both use set 0. seq is expected to start
        // at 1.
        const std::size_t set = std::size_t(seq - 1) % kSets;
        const std::string tag =
            "device " + std::to_string(device) + " event " + std::to_string(seq) + " picture ";
        devsim::SmartEventSpec ev;
        ev.smartType = m_o.smartType;
        // The comment text makes each picture distinct, for example "device 3 event 9 picture 0"
        // for the source and picture 1, 2 and so on for the targets.
        ev.sourcePicture = devsim::WithJpegComment(m_sources[set], tag + "0");
        int picture = 0;
        for (const std::string& target : m_targets[set])
            ev.targets.push_back(
                {devsim::WithJpegComment(target, tag + std::to_string(++picture))});
        ev.wrapColumn = std::size_t(m_o.smartWrap);
        ev.minMessageSize = m_o.smartSize;
        return devsim::BuildSmartEventMessage(ev);
    }

private:
    static constexpr int kSets = 8;
    // Held by reference, so the options must outlive this object.
    const Options& m_o;
    std::vector<std::string> m_sources;
    std::vector<std::vector<std::string>> m_targets;
};

// "dev<n> ADDRESS LONG SHORT USER" a line, for diduvoz-cli fleet; written whole, then renamed,
// so whoever waits for the file never reads half of it.
bool WriteDevicesFile(const Options& o, const std::vector<std::pair<int, int>>& ports) {
    const std::string partial = o.devicesFile + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < ports.size(); ++i)
            out << "dev" << i + 1 << ' ' << o.bind << ' ' << (ports[i].first ? ports[i].first : 1)
                << ' ' << (ports[i].second ? ports[i].second : 1) << ' ' << o.user << '\n';
        // On a failed write the partial file stays behind, and the real file is left as it was.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // The rename swaps in the complete file in one step.
    std::filesystem::rename(partial, o.devicesFile, ec);
    return !ec;
}

// Handles one stdin line. seq is shared with the timed smart events in main, so numbering
// continues across both.
void RunCommand(const std::string& line, const Options& o, devsim::CLongPortServer& server,
                int& seq) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "alarm") {
        // Push returning false is reported as no console being connected.
        std::cout << (server.Push(devsim::BuildAlarmMessage()) ? "ok" : "no console") << std::endl;
    } else if (verb == "smart") {
        std::cout << (server.Push(SmartEvent(o, ++seq)) ? "ok" : "no console") << std::endl;
    } else if (verb == "push") {
        std::string file;
        std::size_t chunk = 0;
        int pause = 0;
        in >> file >> chunk >> pause;
        bool ok = false;
        std::string bytes = ReadFile(file, ok);
        if (!ok)
            std::cout << "cannot read " << file << std::endl;
        else
            std::cout << (server.Push(bytes, chunk, pause) ? "ok" : "no console") << std::endl;
    } else if (verb == "close") {
        server.CloseClient();
        std::cout << "ok" << std::endl;
    } else if (verb == "quit") {
        // Only sets the flag: the reader loop and the main loop see it within 100 ms and 50 ms.
        g_stop = true;
    } else if (!verb.empty()) {
        std::cout << "unknown command: " << verb << std::endl;
    }
}

// Base 10 only, and the whole text must be digits. errno catches overflow, and the range is
// inclusive. So "404" passes for 100..599, while "", "40x" and "600" fail.
bool ParseNumber(const std::string& text, long long min, long long max, long long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && !*end && !errno && value >= min && value <= max;
}

// The --status, --delay, --header and --reply rules into o.faults; the refusal in error.
bool ReadPathRules(Options& o, std::string& error) {
    // "NAME=REST", NAME not empty; false with error naming the option and its form.
    auto split = [&error](const std::string& option, const std::string& form,
                          const std::string& text, std::string& name, std::string& rest) {
        // Only the first '=' splits, so "a=b=c" gives NAME "a" and rest "b=c". A leading '='
        // leaves NAME empty and is refused.
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = option + " wants " + form + ", not: " + text;
            return false;
        }
        name = text.substr(0, eq);
        rest = text.substr(eq + 1);
        return true;
    };
    std::string name, rest;
    for (const std::string& rule : o.statusRules) {
        long long code = 0;
        if (!split("--status", "NAME=CODE", rule, name, rest)) return false;
        if (!ParseNumber(rest, 100, 599, code)) {
            error = "--status wants a CODE from 100 to 599, not: " + rule;
            return false;
        }
        // A later rule for the same NAME overwrites the earlier code; the same holds for delay and
        // reply.
        o.faults[name].status = int(code);
    }
    for (const std::string& rule : o.delayRules) {
        long long ms = 0;
        if (!split("--delay", "NAME=MS", rule, name, rest)) return false;
        if (!ParseNumber(rest, 0, kMaxPathDelayMs, ms)) {
            error =
                "--delay wants MS from 0 to " + std::to_string(kMaxPathDelayMs) + ", not: " + rule;
            return false;
        }
        o.faults[name].delay = std::chrono::milliseconds(ms);
    }
    for (const std::string& rule : o.headerRules) {
        if (!split("--header", "NAME=FIELD:VALUE", rule, name, rest)) return false;
        const std::size_t colon = rest.find(':');
        std::string field = colon == std::string::npos ? std::string() : rest.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        // Only leading blanks are dropped: "X-A:  yes " gives value "yes ". An all-blank value
        // becomes empty, because find_first_not_of returns npos.
        value.erase(0, value.find_first_not_of(" \t"));
        auto lower = field;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        // A rule without a colon leaves field empty, so it lands here and is refused.
        if (field.empty() || field.find_first_of(" \t\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            error = "--header wants NAME=FIELD:VALUE on one line, not: " + rule;
            return false;
        }
        // The server frames the body by these itself; two framings would only confuse.
        if (lower == "content-length" || lower == "transfer-encoding") {
            error = "--header cannot set " + field + ": the server writes it from the body";
            return false;
        }
        // A later field of the same name replaces it: SetPathHeader does that.
        o.faults[name].headers.emplace_back(field, value);
    }
    for (const std::string& rule : o.replyRules) {
        if (!split("--reply", "NAME=FILE", rule, name, rest)) return false;
        std::error_code ec;
        // The size is checked first, so an oversized file is refused without being read.
        const auto size = std::filesystem::file_size(rest, ec);
        if (ec || size > kReplyFileLimit) {
            error = "--reply: " +
                    (ec ? "cannot read " + rest
                        : rest + " is over " + std::to_string(kReplyFileLimit) + " bytes");
            return false;
        }
        bool ok = false;
        std::string body = ReadFile(rest, ok);
        if (!ok) {
            error = "--reply: cannot read " + rest;
            return false;
        }
        o.faults[name].body = std::move(body);
    }
    return true;
}

// Reports its own failure on stderr.
bool StartShort(devsim::CShortPortServer& server, const Options& o, devsim::ShortReplyShape shape,
                int port, bool inRack) {
    // All settings are applied before Start, because the server begins answering as soon as it
    // listens.
    server.SetCredentials(o.user, o.password);
    server.SetShape(shape);
    server.SetDelay(std::chrono::milliseconds(o.shortDelay));
    // Any non-empty digest other than "SHA-256" selects MD5.
    if (!o.digest.empty())
        server.SetDigest(o.digest == "SHA-256" ? devsim::DigestAlgorithm::Sha256
                                               : devsim::DigestAlgorithm::Md5);
    // TLS is set up only when exactly two files, certificate and key, were given.
    if (o.tls.size() == 2) server.SetTls(o.tls[0], o.tls[1]);
    for (const auto& [name, fault] : o.faults) {
        if (fault.status) server.SetPathStatus(name, *fault.status);
        if (fault.delay) server.SetPathDelay(name, *fault.delay);
        for (const auto& [field, value] : fault.headers) server.SetPathHeader(name, field, value);
        if (fault.body) server.SetPathReply(name, *fault.body);
    }
    // A rack of several devices gives each short server a single worker. A one-device run with
    // --record keeps the default.
    if (inRack) server.SetWorkers(1);
    if (!server.Start(o.bind, port)) {
        std::fprintf(stderr, "diduvoz-devicesim: cannot serve on %s port %d%s\n", o.bind.c_str(),
                     port, o.tls.empty() ? "" : " (or the certificate or key does not load)");
        return false;
    }
    return true;
}

// Until SIGINT or SIGTERM: a rack reads no commands.
void WaitForStop() {
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Transport addresses name the short port (the console's HTTP side) and the long port.
bool StartDiscovery(devsim::CDiscoveryResponder& responder, const Options& o,
                    const std::vector<std::pair<int, int>>& ports) {
    devsim::DiscoverySettings settings;
    settings.ignoreProbes = o.ignoreProbes;
    settings.wrongRelatesTo = o.wrongRelatesTo;
    // IPv6 literals need brackets in a URL: "::1" becomes "[::1]".
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    for (const auto& [longPort, shortPort] : ports) {
        std::string xaddrs;
        if (shortPort != 0) xaddrs = "http://" + host + ":" + std::to_string(shortPort) + "/";
        if (longPort != 0)
            xaddrs += (xaddrs.empty() ? "" : " ") + std::string("tcp://") + host + ":" +
                      std::to_string(longPort);
        settings.xaddrs.push_back(xaddrs);
    }
    std::string error;
    if (responder.Start(settings, error)) return true;
    std::fprintf(stderr, "diduvoz-devicesim: %s\n", error.c_str());
    return false;
}

// Many devices: one loop thread for every long port, a short server (one worker) per device.
int RunRack(const Options& o, devsim::ShortReplyShape shape) {
    // A thousand devices hold a few thousand descriptors: take what the hard limit allows.
    rlimit files{};
    // Only the soft limit is raised; the hard limit stays as it is.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);  // best effort: the open reports a shortage
    }
    if (!o.record.empty()) {
        std::error_code ec;
        // Errors are ignored here; a folder that cannot be used shows up when the rack records.
        std::filesystem::create_directories(o.record, ec);
    }
    // Declared before longRack, so it is destroyed after it: the rack's smartEvent callback holds
    // a reference to it.
    const CRackEvents events(o);
    devsim::CRackServer longRack;
    if (!o.noLong) {
        devsim::RackSettings settings;
        settings.devices = o.devices;
        settings.host = o.bind;
        settings.firstPort = o.longPort;
        settings.serverAddress = o.serverAddress;
        settings.alarmEvery = o.alarmEvery;
        settings.smartEvery = o.smartEvery;
        settings.recordDir = o.record;
        // Ignoring unsubscribe implies pushing while subscribed, the same as in the one-device
        // path.
        settings.pushWhileSubscribed = o.pushWhileSubscribed || o.ignoreUnsubscribe;
        settings.ignoreUnsubscribe = o.ignoreUnsubscribe;
        settings.alarm = devsim::BuildAlarmMessage();
        settings.smartEvent = [&events](int device, int seq) { return events(device, seq); };
        std::string error;
        if (!longRack.Start(settings, error)) {
            std::fprintf(stderr, "diduvoz-devicesim: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<std::unique_ptr<devsim::CShortPortServer>> shortServers;
    std::vector<std::pair<int, int>> ports;
    for (int n = 1; n <= o.devices; ++n) {
        // Rack device numbers start at 1, matching n.
        std::pair<int, int> pair{o.noLong ? 0 : longRack.Port(n), 0};
        if (!o.noShort) {
            auto server = std::make_unique<devsim::CShortPortServer>();
            // Short ports are consecutive from --short-port: with 8000, device 3 gets 8002. A 0
            // lets every device take its own free port.
            if (!StartShort(*server, o, shape, o.shortPort == 0 ? 0 : o.shortPort + n - 1,
                            o.devices > 1))
                return 1;
            pair.second = server->Port();
            shortServers.push_back(std::move(server));
        }
        ports.push_back(pair);
    }
    // Written only after every server is listening, and before the ports are printed.
    if (!o.devicesFile.empty() && !WriteDevicesFile(o, ports)) {
        std::fprintf(stderr, "diduvoz-devicesim: cannot write %s\n", o.devicesFile.c_str());
        return 1;
    }
    devsim::CDiscoveryResponder discovery;
    if (o.discoverable && !StartDiscovery(discovery, o, ports)) return 1;
    for (const auto& [longPort, shortPort] : ports) {
        // Printed last, so a script that reads these lines finds every server and the devices file
        // ready.
        if (!o.noLong) std::cout << "long-port " << longPort << '\n';
        if (!o.noShort) std::cout << "short-port " << shortPort << '\n';
    }
    std::cout.flush();
    WaitForStop();
    // Discovery stops first, so it no longer advertises servers that are going away.
    discovery.Stop();
    longRack.Stop();
    for (auto& server : shortServers) server->Stop();
    // A non-zero count is reported only at exit, after the rack has stopped.
    if (const std::size_t skipped = longRack.SkippedPushes())
        std::fprintf(stderr, "diduvoz-devicesim: %zu pushes left out: their console did not read\n",
                     skipped);
    return 0;
}
}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception that gets this far ends the simulator
int main(int argc, char** argv) {
    // The password from the environment is set before the command line is parsed.
    Options o;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread starts
    if (const char* pw = std::getenv("DIDUVOZ_PASSWORD")) o.password = pw;

    CLI::App app;
    // The validators that DeclareSimCommandLine installs fill this in, and it names the option in
    // the refusal.
    std::string bad;  // the option whose value was refused
    devsim::DeclareSimCommandLine(app, o, bad);

    auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "diduvoz-devicesim: bad option or value: %s\n%s", what.c_str(),
                     app.help().c_str());
        // Every refusal exits with 2, the same code as the other checks on the command line.
        return 2;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        (void)std::fputs(app.help().c_str(), stdout);  // exits either way
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::puts(e.what());
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // "NAME: ..." for a missing value, "NAME was given a disallowed flag override" for a
        // value given to a flag.
        const std::string what = e.what();
        // The name ends at the first colon or space: "long-port was given a disallowed flag
        // override" gives "long-port", which becomes "--long-port".
        std::string name = what.substr(0, what.find_first_of(": "));
        if (name.rfind("--", 0) != 0) name.insert(0, "--");
        if (what.find("flag override") != std::string::npos) return refuse(name);
        std::fprintf(stderr, "diduvoz-devicesim: %s needs a value\n", name.c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        return refuse(bad.empty() ? std::string(e.what()) : bad);
    }
    // Leftover arguments are refused, naming the first one.
    if (!app.remaining().empty()) return refuse(app.remaining().front());

    // --record alone also selects the rack path, even for a single device.
    const bool rack = o.devices > 1 || !o.record.empty();
    // Checked before the path rules, so these options are refused before any reply file is read.
    if (rack && (o.commands || !o.pushFile.empty())) {
        std::fprintf(stderr,
                     "diduvoz-devicesim: --commands and --push-file play one device without "
                     "--record\n");
        return 2;
    }
    if (std::string error; !ReadPathRules(o, error)) {
        std::fprintf(stderr, "diduvoz-devicesim: %s\n", error.c_str());
        return 2;
    }
    devsim::ShortReplyShape shape{};
    if (!devsim::ParseShortShape(o.shape, shape)) {
        std::fprintf(stderr, "diduvoz-devicesim: unknown --short-shape %s\n", o.shape.c_str());
        return 2;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Ignoring SIGPIPE makes a write to a socket the console closed fail instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    if (rack) return RunRack(o, shape);

    devsim::CLongPortServer longServer;
    devsim::CShortPortServer shortServer;
    std::pair<int, int> ports{0, 0};
    // Set whether or not the long side is started.
    longServer.SetPushWhileSubscribed(o.pushWhileSubscribed || o.ignoreUnsubscribe);
    longServer.SetIgnoreUnsubscribe(o.ignoreUnsubscribe);
    if (!o.noLong) {
        if (!o.serverAddress.empty()) longServer.SetServerAddress(o.serverAddress);
        // Port 0 asks for any free port, which Port() then reports.
        if (!longServer.Start(std::uint16_t(o.longPort), o.bind)) {
            std::fprintf(stderr, "diduvoz-devicesim: cannot listen on %s port %d\n", o.bind.c_str(),
                         o.longPort);
            return 1;
        }
        ports.first = longServer.Port();
    }
    if (!o.noShort) {
        if (!StartShort(shortServer, o, shape, o.shortPort, false)) return 1;
        ports.second = shortServer.Port();
    }
    // The file before the ports: whoever read the ports finds it.
    if (!o.devicesFile.empty() && !WriteDevicesFile(o, {ports})) {
        std::fprintf(stderr, "diduvoz-devicesim: cannot write %s\n", o.devicesFile.c_str());
        return 1;
    }
    devsim::CDiscoveryResponder discovery;
    // The braces turn the single pair into a one-device list, as in the call above.
    if (o.discoverable && !StartDiscovery(discovery, o, {ports})) return 1;
    if (!o.noLong) std::cout << "long-port " << ports.first << '\n';
    if (!o.noShort) std::cout << "short-port " << ports.second << '\n';
    std::cout.flush();

    int seq = 0;
    std::thread commandThread;
    // Commands push on the long side, so the reader starts only when that side runs.
    if (o.commands && !o.noLong) {
        commandThread = std::thread([&] {
            // poll keeps the reader responsive to a stop without a blocked read.
            std::string pending;
            char buf[4096];
            while (!g_stop) {
                // Watches descriptor 0, stdin, with a 100 ms timeout. Errors and timeouts both
                // just retry, so g_stop is checked at least ten times a second.
                pollfd pfd{0, POLLIN, 0};
                if (::poll(&pfd, 1, 100) <= 0) continue;
                ssize_t n = ::read(0, buf, sizeof buf);
                // At end of stdin or on a read error, the loop ends and g_stop below stops the
                // whole simulator.
                if (n <= 0) break;
                pending.append(buf, std::size_t(n));
                // Only complete lines run; a partial line waits in pending. A trailing "\r" is
                // harmless because RunCommand's >> stops at whitespace.
                for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                    RunCommand(pending.substr(0, eol), o, longServer, seq);
                    pending.erase(0, eol + 1);
                }
            }
            g_stop = true;
        });
    }

    using Clock = std::chrono::steady_clock;
    // Turns seconds into clock ticks: 0.5 becomes 500 ms.
    auto every = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    auto nextAlarm = Clock::now() + every(o.alarmEvery);
    auto nextSmart = Clock::now() + every(o.smartEvery);
    // With no --push-file, the file counts as pushed already.
    bool filePushed = o.pushFile.empty();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (o.noLong) continue;
        const auto now = Clock::now();
        // The file goes out once, after the first connection. A read failure still marks it done,
        // so it is never retried.
        if (!filePushed && longServer.ConnectionCount() > 0) {
            bool ok = false;
            std::string bytes = ReadFile(o.pushFile, ok);
            if (!ok)
                std::fprintf(stderr, "diduvoz-devicesim: cannot read %s\n", o.pushFile.c_str());
            else
                longServer.Push(bytes, o.chunk, o.pause);
            filePushed = true;
        }
        // The next alarm is scheduled from now, not from the missed deadline, so a slow round
        // skips ticks instead of bursting.
        if (o.alarmEvery > 0 && now >= nextAlarm) {
            longServer.PushEvent(devsim::BuildAlarmMessage());
            nextAlarm = now + every(o.alarmEvery);
        }
        if (o.smartEvery > 0 && now >= nextSmart) {
            longServer.PushEvent(SmartEvent(o, ++seq));
            nextSmart = now + every(o.smartEvery);
        }
    }
    // Joined before the servers stop, because the reader thread uses longServer and seq.
    if (commandThread.joinable()) commandThread.join();
    discovery.Stop();
    longServer.Stop();
    shortServer.Stop();
    return 0;
}
