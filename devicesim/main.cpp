// diduvoz-devicesim: plays the device on 127.0.0.1 for people and scripts.
#include <atomic>
#include <chrono>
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

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

const char* const kUsage =
    "Usage: diduvoz-devicesim [options]\n"
    "Plays a network camera on 127.0.0.1 for DidUvoz Console. Prints 'long-port N' and\n"
    "'short-port N' once listening, then runs until interrupted (Ctrl-C).\n"
    "\n"
    "  --long-port N        long-connection port (0: a free port; default 0)\n"
    "  --short-port N       short-connection HTTP port (0: a free port; default 0)\n"
    "  --no-long, --no-short  leave that port out\n"
    "  --user NAME          user name the short port accepts (default admin)\n"
    "  --password TEXT      password the short port accepts (default 580297, or $DIDUVOZ_PASSWORD)\n"
    "  --server-address T   text returned in the set-subscription reply's serverAddress, a bare\n"
    "                       HOST:PORT as the subscription files expect (default 127.0.0.1:LONGPORT)\n"
    "  --alarm-every S      push a motion alarm to the connected console every S seconds\n"
    "  --smart-every S      push a smart event with JPEG pictures every S seconds\n"
    "  --smart-type T       smart type of pushed events (default Face)\n"
    "  --smart-targets N    target pictures per smart event (default 2)\n"
    "  --smart-wrap N       Base64 line length in smart events (0: one line; default 0)\n"
    "  --push-file F        push the bytes of F once a console connects ...\n"
    "  --chunk N            ... N bytes per write (0: all at once)\n"
    "  --pause MS           ... with MS milliseconds between writes\n"
    "  --short-shape S      reply shape: normal, lf, invalid-utf8, oversize, nul\n"
    "  --short-delay MS     delay every short reply by MS milliseconds\n"
    "  --commands           read commands from standard input: alarm | smart | push FILE [CHUNK [PAUSE]]\n"
    "                       | close | quit\n"
    "  --version            print the version and exit\n";

struct Options {
    int longPort = 0, shortPort = 0;
    bool noLong = false, noShort = false, commands = false;
    std::string user = "admin", password = "580297", serverAddress;
    double alarmEvery = 0, smartEvery = 0;
    std::string smartType = "Face";
    int smartTargets = 2, smartWrap = 0;
    std::string pushFile;
    std::size_t chunk = 0;
    int pause = 0;
    std::string shape = "normal";
    int shortDelay = 0;
};

bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) return false;
    port = int(v);
    return true;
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
    for (int i = 0; i < o.smartTargets; ++i) ev.targets.push_back({devsim::MakeJpeg(96, 96, seq * 7 + i + 1)});
    ev.wrapColumn = std::size_t(o.smartWrap);
    ev.minMessageSize = 20481;
    return devsim::BuildSmartEventMessage(ev);
}

void RunCommand(const std::string& line, const Options& o, devsim::CLongPortServer& server, int& seq) {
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
        if (!ok) std::cout << "cannot read " << file << std::endl;
        else std::cout << (server.Push(bytes, chunk, pause) ? "ok" : "no console") << std::endl;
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

int main(int argc, char** argv) {
    Options o;
    if (const char* pw = std::getenv("DIDUVOZ_PASSWORD")) o.password = pw;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "diduvoz-devicesim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        bool ok = true;
        if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
        else if (a == "--version") { std::fputs("diduvoz-devicesim " DIDUVOZ_VERSION "\n", stdout); return 0; }
        else if (a == "--long-port") ok = ParsePort(value("--long-port"), o.longPort);
        else if (a == "--short-port") ok = ParsePort(value("--short-port"), o.shortPort);
        else if (a == "--no-long") o.noLong = true;
        else if (a == "--no-short") o.noShort = true;
        else if (a == "--user") o.user = value("--user");
        else if (a == "--password") o.password = value("--password");
        else if (a == "--server-address") o.serverAddress = value("--server-address");
        else if (a == "--alarm-every") o.alarmEvery = std::atof(value("--alarm-every"));
        else if (a == "--smart-every") o.smartEvery = std::atof(value("--smart-every"));
        else if (a == "--smart-type") o.smartType = value("--smart-type");
        else if (a == "--smart-targets") o.smartTargets = std::atoi(value("--smart-targets"));
        else if (a == "--smart-wrap") o.smartWrap = std::atoi(value("--smart-wrap"));
        else if (a == "--push-file") o.pushFile = value("--push-file");
        else if (a == "--chunk") o.chunk = std::size_t(std::atol(value("--chunk")));
        else if (a == "--pause") o.pause = std::atoi(value("--pause"));
        else if (a == "--short-shape") o.shape = value("--short-shape");
        else if (a == "--short-delay") o.shortDelay = std::atoi(value("--short-delay"));
        else if (a == "--commands") o.commands = true;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "diduvoz-devicesim: bad option or value: %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    devsim::CLongPortServer longServer;
    devsim::CShortPortServer shortServer;
    if (!o.noLong) {
        if (!o.serverAddress.empty()) longServer.SetServerAddress(o.serverAddress);
        if (!longServer.Start(std::uint16_t(o.longPort))) {
            std::fprintf(stderr, "diduvoz-devicesim: cannot listen on 127.0.0.1:%d\n", o.longPort);
            return 1;
        }
        std::cout << "long-port " << longServer.Port() << std::endl;
    }
    if (!o.noShort) {
        shortServer.SetCredentials(o.user, o.password);
        const std::pair<const char*, devsim::ShortReplyShape> shapes[] = {
            {"normal", devsim::ShortReplyShape::Normal}, {"lf", devsim::ShortReplyShape::LfOnly},
            {"invalid-utf8", devsim::ShortReplyShape::InvalidUtf8}, {"oversize", devsim::ShortReplyShape::Oversize},
            {"nul", devsim::ShortReplyShape::EmbeddedNul}};
        bool known = false;
        for (auto& [name, shape] : shapes)
            if (o.shape == name) { shortServer.SetShape(shape); known = true; }
        if (!known) {
            std::fprintf(stderr, "diduvoz-devicesim: unknown --short-shape %s\n", o.shape.c_str());
            return 2;
        }
        shortServer.SetDelay(std::chrono::milliseconds(o.shortDelay));
        if (!shortServer.Start("127.0.0.1", o.shortPort)) {
            std::fprintf(stderr, "diduvoz-devicesim: cannot listen on 127.0.0.1:%d\n", o.shortPort);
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
    auto every = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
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
            if (!ok) std::fprintf(stderr, "diduvoz-devicesim: cannot read %s\n", o.pushFile.c_str());
            else longServer.Push(bytes, o.chunk, o.pause);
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
