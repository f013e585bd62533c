// diduvoz-devicesim: plays the device on 127.0.0.1 for people and scripts.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "LongPortServer.h"
#include "SamplePicture.h"
#include "ShortPortServer.h"
#include "SmartEventBuilder.h"
#include "Version.h"
#include "common/DeviceDefaults.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Options {
    int longPort = 0, shortPort = 0;
    bool noLong = false, noShort = false, commands = false;
    std::string user = device_defaults::kUser, password = device_defaults::kPassword;
    std::string serverAddress;
    double alarmEvery = 0, smartEvery = 0;
    std::string smartType = "Face";
    int smartTargets = 2, smartWrap = 0;
    std::string pushFile;
    std::size_t chunk = 0;
    int pause = 0;
    std::string shape = "normal";
    int shortDelay = 0;
    std::string bind = "127.0.0.1";
    std::string digest;            // empty: Basic; else "MD5" or "SHA-256"
    std::vector<std::string> tls;  // certificate and key files
};

// Numbers are read in decimal only (the library alone would take "010" as octal); the accepted
// text is rewritten as plain decimal. A refusal names the option in `bad`.
CLI::Validator Whole(std::string& bad, const std::string& name, long long min, long long max) {
    return CLI::Validator(
        [&bad, name, min, max](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end || errno || v < min || v > max) {
                bad = name;
                return "bad value";
            }
            text = std::to_string(v);
            return {};
        },
        "");
}

CLI::Validator Seconds(std::string& bad, const std::string& name) {
    return CLI::Validator(
        [&bad, name](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || errno || !std::isfinite(v)) {
                bad = name;
                return "bad value";
            }
            return {};
        },
        "");
}

std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string SmartEvent(const Options& o, int seq) {
    devsim::SmartEventSpec ev;
    ev.smartType = o.smartType;
    ev.sourcePicture = devsim::MakeJpeg(320, 240, seq);
    for (int i = 0; i < o.smartTargets; ++i)
        ev.targets.push_back({devsim::MakeJpeg(96, 96, seq * 7 + i + 1)});
    ev.wrapColumn = std::size_t(o.smartWrap);
    ev.minMessageSize = 20481;
    return devsim::BuildSmartEventMessage(ev);
}

void RunCommand(const std::string& line, const Options& o, devsim::CLongPortServer& server,
                int& seq) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "alarm") {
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
        g_stop = true;
    } else if (!verb.empty()) {
        std::cout << "unknown command: " << verb << std::endl;
    }
}
}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception that gets this far ends the simulator
int main(int argc, char** argv) {
    Options o;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread starts
    if (const char* pw = std::getenv("DIDUVOZ_PASSWORD")) o.password = pw;

    CLI::App app{
        "Plays a network camera on 127.0.0.1 for DidUvoz Console. Prints 'long-port N' and\n"
        "'short-port N' once listening, then runs until interrupted (Ctrl-C).",
        "diduvoz-devicesim"};
    app.get_formatter()->column_width(26);
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", "diduvoz-devicesim " DIDUVOZ_VERSION, "show the version");
    app.option_defaults()->disable_flag_override();
    app.allow_extras();  // reported below, as any other refusal
    app.footer(
        "--commands reads one command a line: alarm | smart | push FILE [CHUNK [PAUSE]]\n"
        "| close | quit");
    std::string bad;  // the option whose value was refused
    app.add_option("--long-port", o.longPort, "long-connection port (0: a free port)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--long-port", 0, 65535));
    app.add_option("--short-port", o.shortPort, "short-connection HTTP port (0: a free port)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--short-port", 0, 65535));
    app.add_flag("--no-long", o.noLong, "leave the long port out");
    app.add_flag("--no-short", o.noShort, "leave the short port out");
    app.add_option("--user", o.user, "user name the short port accepts")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--password", o.password,
                   std::string("password the short port accepts (default ") +
                       device_defaults::kPassword + ", or $DIDUVOZ_PASSWORD)")
        ->type_name("TEXT");
    app.add_option("--server-address", o.serverAddress,
                   "text returned in the set-subscription reply's serverAddress, a bare\n"
                   "HOST:PORT as the subscription files expect (default 127.0.0.1:LONGPORT)")
        ->type_name("T");
    app.add_option("--alarm-every", o.alarmEvery,
                   "push a motion alarm to the connected console every S seconds")
        ->type_name("S")
        ->check(Seconds(bad, "--alarm-every"));
    app.add_option("--smart-every", o.smartEvery,
                   "push a smart event with JPEG pictures every S seconds")
        ->type_name("S")
        ->check(Seconds(bad, "--smart-every"));
    app.add_option("--smart-type", o.smartType, "smart type of pushed events")
        ->type_name("T")
        ->capture_default_str();
    app.add_option("--smart-targets", o.smartTargets, "target pictures per smart event")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--smart-targets", INT_MIN, INT_MAX));
    app.add_option("--smart-wrap", o.smartWrap, "Base64 line length in smart events (0: one line)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--smart-wrap", INT_MIN, INT_MAX));
    app.add_option("--push-file", o.pushFile, "push the bytes of F once a console connects ...")
        ->type_name("F");
    app.add_option("--chunk", o.chunk, "... N bytes per write (0: all at once)")
        ->type_name("N")
        ->transform(Whole(bad, "--chunk", 0, LLONG_MAX));
    app.add_option("--pause", o.pause, "... with MS milliseconds between writes")
        ->type_name("MS")
        ->transform(Whole(bad, "--pause", INT_MIN, INT_MAX));
    app.add_option("--short-shape", o.shape, "reply shape: normal, lf, invalid-utf8, oversize, nul")
        ->type_name("S")
        ->capture_default_str();
    app.add_option("--short-delay", o.shortDelay, "delay every short reply by MS milliseconds")
        ->type_name("MS")
        ->transform(Whole(bad, "--short-delay", INT_MIN, INT_MAX));
    app.add_flag("--commands", o.commands, "read commands from standard input (see below)");
    app.add_option("--bind", o.bind, "listen on this loopback address: 127.0.0.1 or ::1")
        ->capture_default_str()
        ->check(CLI::IsMember({"127.0.0.1", "::1"}));
    app.add_option("--digest", o.digest,
                   "short port: challenge for Digest (ALG: MD5 or SHA-256) and refuse Basic")
        ->type_name("ALG")
        ->expected(0, 1)
        ->default_str("MD5")
        ->check(CLI::IsMember({"MD5", "SHA-256"}));
    app.add_option("--tls", o.tls,
                   "short port: serve HTTPS with the PEM certificate CERT and key KEY")
        ->type_name("CERT KEY")
        ->expected(2);

    auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "diduvoz-devicesim: bad option or value: %s\n%s", what.c_str(),
                     app.help().c_str());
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
        std::string name = what.substr(0, what.find_first_of(": "));
        if (name.rfind("--", 0) != 0) name.insert(0, "--");
        if (what.find("flag override") != std::string::npos) return refuse(name);
        std::fprintf(stderr, "diduvoz-devicesim: %s needs a value\n", name.c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        return refuse(bad.empty() ? std::string(e.what()) : bad);
    }
    if (!app.remaining().empty()) return refuse(app.remaining().front());

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    devsim::CLongPortServer longServer;
    devsim::CShortPortServer shortServer;
    if (!o.noLong) {
        if (!o.serverAddress.empty()) longServer.SetServerAddress(o.serverAddress);
        if (!longServer.Start(std::uint16_t(o.longPort), o.bind)) {
            std::fprintf(stderr, "diduvoz-devicesim: cannot listen on %s port %d\n", o.bind.c_str(),
                         o.longPort);
            return 1;
        }
        std::cout << "long-port " << longServer.Port() << std::endl;
    }
    if (!o.noShort) {
        shortServer.SetCredentials(o.user, o.password);
        const std::pair<const char*, devsim::ShortReplyShape> shapes[] = {
            {"normal", devsim::ShortReplyShape::Normal},
            {"lf", devsim::ShortReplyShape::LfOnly},
            {"invalid-utf8", devsim::ShortReplyShape::InvalidUtf8},
            {"oversize", devsim::ShortReplyShape::Oversize},
            {"nul", devsim::ShortReplyShape::EmbeddedNul}};
        bool known = false;
        for (auto& [name, shape] : shapes)
            if (o.shape == name) {
                shortServer.SetShape(shape);
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "diduvoz-devicesim: unknown --short-shape %s\n", o.shape.c_str());
            return 2;
        }
        shortServer.SetDelay(std::chrono::milliseconds(o.shortDelay));
        if (!o.digest.empty())
            shortServer.SetDigest(o.digest == "SHA-256" ? devsim::DigestAlgorithm::Sha256
                                                        : devsim::DigestAlgorithm::Md5);
        if (o.tls.size() == 2) shortServer.SetTls(o.tls[0], o.tls[1]);
        if (!shortServer.Start(o.bind, o.shortPort)) {
            std::fprintf(stderr, "diduvoz-devicesim: cannot serve on %s port %d%s\n",
                         o.bind.c_str(), o.shortPort,
                         o.tls.empty() ? "" : " (or the certificate or key does not load)");
            return 1;
        }
        std::cout << "short-port " << shortServer.Port() << std::endl;
    }

    int seq = 0;
    std::thread commandThread;
    if (o.commands && !o.noLong) {
        commandThread = std::thread([&] {
            // poll keeps the reader responsive to a stop without a blocked read.
            std::string pending;
            char buf[4096];
            while (!g_stop) {
                pollfd pfd{0, POLLIN, 0};
                if (::poll(&pfd, 1, 100) <= 0) continue;
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) break;
                pending.append(buf, std::size_t(n));
                for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                    RunCommand(pending.substr(0, eol), o, longServer, seq);
                    pending.erase(0, eol + 1);
                }
            }
            g_stop = true;
        });
    }

    using Clock = std::chrono::steady_clock;
    auto every = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    auto nextAlarm = Clock::now() + every(o.alarmEvery);
    auto nextSmart = Clock::now() + every(o.smartEvery);
    bool filePushed = o.pushFile.empty();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (o.noLong) continue;
        const auto now = Clock::now();
        if (!filePushed && longServer.ConnectionCount() > 0) {
            bool ok = false;
            std::string bytes = ReadFile(o.pushFile, ok);
            if (!ok)
                std::fprintf(stderr, "diduvoz-devicesim: cannot read %s\n", o.pushFile.c_str());
            else
                longServer.Push(bytes, o.chunk, o.pause);
            filePushed = true;
        }
        if (o.alarmEvery > 0 && now >= nextAlarm) {
            longServer.Push(devsim::BuildAlarmMessage());
            nextAlarm = now + every(o.alarmEvery);
        }
        if (o.smartEvery > 0 && now >= nextSmart) {
            longServer.Push(SmartEvent(o, ++seq));
            nextSmart = now + every(o.smartEvery);
        }
    }
    if (commandThread.joinable()) commandThread.join();
    longServer.Stop();
    shortServer.Stop();
    return 0;
}
