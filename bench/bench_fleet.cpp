// A rack held by one console process. Row 18: N simulated devices (an alarm a second, a 200 KB
// smart event every 10 s) held by one `diduvoz-cli fleet` for S seconds: every device's
// ApiLog.txt must be byte-identical to what its simulator sent, every picture byte-exact, the
// console within one core and 64 MB + 64 KiB per device. Row 19: M of those devices held by one
// `fleet` process and by M separate `diduvoz-cli long` processes, one after the other in the
// same run: summed PSS and CPU of each side. Row 20: B devices each pushing one 60 MB smart event
// to one `fleet ... --until-events 1`: the console's peak RSS against 64 MB + 64 KiB per device.
// Row 24: a 10-step plan (short Gets, each checking its status) on P simulated devices with one
// `fleet DEVICES run`: the console's CPU over the run and its peak RSS, against one core and
// 64 MB + 64 KiB per device.
//
// Everything is checked against the simulator's own record with this program's own parser and
// Base64 decoder: the console's framing and event code never judge themselves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "bench/BenchCommon.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Where the executables of this build are.
const std::string kCli = DIDUVOZ_CLI_EXE;
const std::string kSim = DIDUVOZ_DEVICESIM_EXE;
// A shipped sample every fresh data folder has.
const char kSubscription[] = "SetSubscribe";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts argv with stdin from /dev/null and stdout/stderr to files; -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit status once the process ended within timeoutMs; -1 when still running, -2 for a signal.
int WaitExit(pid_t pid, int timeoutMs) {
    const auto deadline = bench::Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (r < 0 || bench::Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends a process that does not end by itself: SIGTERM, then SIGKILL.
int Finish(pid_t pid, int graceMs) {
    int status = WaitExit(pid, graceMs);
    if (status != -1) return status;
    ::kill(pid, SIGTERM);
    status = WaitExit(pid, 20000);
    if (status != -1) return status;
    ::kill(pid, SIGKILL);
    return WaitExit(pid, 20000);
}

// utime + stime of a running process in seconds.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); utime and stime are 14 and 15.
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Ended (a zombie until reaped) or gone.
bool Ended(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// A "Name:   123 kB" line of a /proc file, in bytes.
std::size_t ProcKb(pid_t pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + field.size(), nullptr, 10) * 1024;
    return 0;
}
std::size_t Pss(pid_t pid) { return ProcKb(pid, "smaps_rollup", "Pss:"); }
std::size_t PeakRss(pid_t pid) { return ProcKb(pid, "status", "VmHWM:"); }

// A data folder with the shipped subscription files, as the build lays them beside the console.
void MakeDataDir(const std::string& dir) {
    fs::create_directories(dir);
    std::error_code ec;
    fs::copy(fs::path(kCli).parent_path() / "protocol_long", fs::path(dir) / "protocol_long",
             fs::copy_options::recursive, ec);
    if (ec) std::fprintf(stderr, "cannot copy the subscription files: %s\n", ec.message().c_str());
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = bench::Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fs::exists(path)) {
        if (bench::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The simulator's lines "long-port N", in device order.
std::vector<int> LongPorts(const std::string& simOut) {
    std::vector<int> ports;
    std::istringstream in(ReadAll(simOut));
    std::string word;
    int port = 0;
    while (in >> word >> port)
        if (word == "long-port") ports.push_back(port);
    return ports;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64, line breaks skipped, stops at '='.
std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = Base64Value(c);
        if (v < 0) continue;
        bits = (bits << 6) | unsigned(v);
        if (++count == 4) {
            out += char((bits >> 16) & 0xFF);
            out += char((bits >> 8) & 0xFF);
            out += char(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        out += char((bits >> 10) & 0xFF);
        out += char((bits >> 2) & 0xFF);
    } else if (count == 2) {
        out += char((bits >> 4) & 0xFF);
    }
    return out;
}

// What a device's record holds, cut by Content-Length.
struct StreamFacts {
    std::size_t replies = 0, pushed = 0, smartEvents = 0;
    bool whole = true;                    // ends on a message boundary
    std::map<std::string, int> pictures;  // picture bytes -> how many times
    std::size_t pictureCount = 0;
};

void CollectPictures(std::string_view body, const char* open, const char* close,
                     StreamFacts& facts) {
    for (std::size_t at = body.find(open); at != std::string_view::npos;
         at = body.find(open, at + 1)) {
        const std::size_t start = body.find('>', at);
        const std::size_t end = body.find(close, at);
        if (start == std::string_view::npos || end == std::string_view::npos) return;
        ++facts.pictures[DecodeBase64(body.substr(start + 1, end - start - 1))];
        ++facts.pictureCount;
    }
}

StreamFacts ReadStream(const std::string& stream) {
    StreamFacts facts;
    const std::string_view all(stream);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t headEnd = all.find("\r\n\r\n", at);
        const std::size_t label = all.find("Content-Length: ", at);
        if (headEnd == std::string_view::npos || label == std::string_view::npos ||
            label > headEnd) {
            facts.whole = false;
            break;
        }
        const std::size_t end =
            headEnd + 4 + std::strtoull(stream.c_str() + label + 16, nullptr, 10);
        if (end > all.size()) {
            facts.whole = false;
            break;
        }
        const std::string_view message = all.substr(at, end - at);
        if (message.rfind("HTTP/", 0) == 0) {
            ++facts.replies;
        } else {
            ++facts.pushed;
            if (message.rfind("POST /SendSmartEvent", 0) == 0) {
                ++facts.smartEvents;
                const std::string_view body = all.substr(headEnd + 4, end - headEnd - 4);
                CollectPictures(body, "<sourceBase64Data", "</sourceBase64Data>", facts);
                CollectPictures(body, "<targetBase64Data", "</targetBase64Data>", facts);
            }
        }
        at = end;
    }
    return facts;
}

// Every regular file below dir, as bytes -> how many times.
std::map<std::string, int> FilesBelow(const std::string& dir, std::size_t& count) {
    std::map<std::string, int> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) {
            ++files[ReadAll(it->path().string())];
            ++count;
        }
    return files;
}

struct Usage {
    double cpuSeconds = 0;    // over the measured window
    double wallSeconds = 0;   // the window
    std::size_t peakPss = 0;  // peak of the sampled (summed) PSS
    std::size_t peakRss = 0;  // largest VmHWM of one process
    double Cores() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
};

// Samples the processes' PSS until the window ends, then reads their CPU time.
Usage Watch(const std::vector<pid_t>& pids, double seconds) {
    Usage usage;
    const auto start = bench::Clock::now();
    while (bench::SecondsSince(start) < seconds) {
        if (std::all_of(pids.begin(), pids.end(), Ended)) break;
        std::size_t sum = 0;
        for (pid_t pid : pids) sum += Pss(pid);
        usage.peakPss = std::max(usage.peakPss, sum);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (pid_t pid : pids) {
        usage.cpuSeconds += CpuSeconds(pid);
        usage.peakRss = std::max(usage.peakRss, PeakRss(pid));
    }
    usage.wallSeconds = bench::SecondsSince(start);
    return usage;
}

std::vector<std::string> SimArgs(int devices, const std::string& dir, bool record) {
    std::vector<std::string> args = {kSim,
                                     "--devices",
                                     std::to_string(devices),
                                     "--no-short",
                                     "--devices-file",
                                     dir + "/devices",
                                     "--alarm-every",
                                     "1",
                                     "--smart-every",
                                     "10",
                                     "--smart-size",
                                     "200000"};
    if (record) {
        args.push_back("--record");
        args.push_back(dir + "/rec");
    }
    return args;
}

struct FleetRun {
    bool ran = false;  // the console ran the fleet at all
    std::string trouble;
    Usage usage;
    int devices = 0;
    int identicalLogs = 0;
    std::size_t messages = 0, pushed = 0;
    bool allWhole = true;
    std::size_t pictures = 0, picturesExact = 0;
    int summariesAgree = 0;  // device-summary lines whose counts match the record
};

// The number after "name": in a JSON line; -1 when absent.
long long JsonNumber(const std::string& line, const std::string& name) {
    const std::size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + name.size() + 3);
}

// Each device's "device-summary" line of the console's output, by device name.
std::map<std::string, std::string> Summaries(const std::string& jsonLines) {
    std::map<std::string, std::string> lines;
    std::istringstream in(ReadAll(jsonLines));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"kind\":\"device-summary\"") == std::string::npos) continue;
        const std::size_t at = line.find("\"device\":\"");
        if (at == std::string::npos) continue;
        const std::size_t end = line.find('"', at + 10);
        lines[line.substr(at + 10, end - at - 10)] = line;
    }
    return lines;
}

// One simulator rack of `devices`, one `fleet` process for `seconds`, then the simulator stops
// (finishing its pushes), the console ends as every device closed, and the logs are compared.
FleetRun RunFleet(int devices, double seconds, const std::string& dir) {
    FleetRun run;
    run.devices = devices;
    fs::create_directories(dir);
    const pid_t sim = Spawn(SimArgs(devices, dir, true), dir + "/sim.out", dir + "/sim.err");
    if (sim < 0 || !WaitForFile(dir + "/devices", 120000)) {
        run.trouble = "the simulator did not start";
        if (sim > 0) Finish(sim, 0);
        return run;
    }
    const std::string data = dir + "/data";
    MakeDataDir(data);
    const pid_t cli = Spawn(
        {kCli, "--json", "--data-dir", data, "fleet", dir + "/devices", "long", kSubscription},
        dir + "/fleet.jsonl", dir + "/fleet.err");
    run.usage = Watch({cli}, seconds);
    ::kill(sim, SIGTERM);
    Finish(sim, 60000);
    const int status = Finish(cli, 60000);
    const std::string err = ReadAll(dir + "/fleet.err");
    if (status == 2 || !fs::exists(data + "/dev1")) {
        run.trouble = "the console did not run the fleet (status " + std::to_string(status) +
                      "): " + err.substr(0, 200);
        return run;
    }
    run.ran = true;
    const std::map<std::string, std::string> summaries = Summaries(dir + "/fleet.jsonl");
    for (int n = 1; n <= devices; ++n) {
        const std::string record = ReadAll(dir + "/rec/" + std::to_string(n) + ".bin");
        const std::string folder = data + "/dev" + std::to_string(n);
        if (ReadAll(folder + "/ApiLog.txt") == record) ++run.identicalLogs;
        const StreamFacts facts = ReadStream(record);
        run.messages += facts.replies + facts.pushed;
        run.pushed += facts.pushed;
        run.allWhole = run.allWhole && facts.whole;
        if (const auto it = summaries.find("dev" + std::to_string(n)); it != summaries.end())
            if (JsonNumber(it->second, "pushed") == (long long)facts.pushed &&
                JsonNumber(it->second, "replies") == (long long)facts.replies &&
                JsonNumber(it->second, "pictures") == (long long)facts.pictureCount &&
                JsonNumber(it->second, "bytes") == (long long)record.size())
                ++run.summariesAgree;
        std::size_t files = 0;
        const std::map<std::string, int> saved = FilesBelow(folder + "/pic", files);
        run.pictures += facts.pictureCount;
        // A picture counts as exact when a file holds its bytes; extra files spoil the count.
        for (const auto& [bytes, times] : facts.pictures) {
            const auto it = saved.find(bytes);
            run.picturesExact += std::size_t(std::min(times, it == saved.end() ? 0 : it->second));
        }
        if (files > facts.pictureCount)
            run.picturesExact -= std::min(run.picturesExact, files - facts.pictureCount);
    }
    return run;
}

// M `diduvoz-cli long` processes, each with its own data folder and long port.
Usage RunProcesses(int devices, double seconds, const std::string& dir, std::string& trouble) {
    fs::create_directories(dir);
    const pid_t sim = Spawn(SimArgs(devices, dir, false), dir + "/sim.out", dir + "/sim.err");
    std::vector<int> ports;
    if (sim > 0 && WaitForFile(dir + "/devices", 120000)) ports = LongPorts(dir + "/sim.out");
    if (int(ports.size()) != devices) {
        trouble = "the simulator did not start";
        if (sim > 0) Finish(sim, 0);
        return {};
    }
    std::vector<pid_t> clis;
    for (int n = 1; n <= devices; ++n) {
        const std::string own = dir + "/p" + std::to_string(n);
        MakeDataDir(own);
        clis.push_back(Spawn({kCli, "--json", "--data-dir", own, "--ip", "127.0.0.1", "--long-port",
                              std::to_string(ports[std::size_t(n - 1)]), "long", kSubscription},
                             own + "/out.jsonl", own + "/err.txt"));
    }
    const Usage usage = Watch(clis, seconds);
    for (pid_t pid : clis) ::kill(pid, SIGTERM);
    int failed = 0;
    std::error_code ec;
    for (pid_t pid : clis)
        if (Finish(pid, 20000) != 0) ++failed;
    ::kill(sim, SIGTERM);
    Finish(sim, 60000);
    int silent = 0;
    for (int n = 1; n <= devices; ++n)
        if (fs::file_size(dir + "/p" + std::to_string(n) + "/ApiLog.txt", ec) == 0 || ec) ++silent;
    if (failed > 0) trouble = std::to_string(failed) + " processes ended badly";
    if (silent > 0) trouble += " " + std::to_string(silent) + " logs empty";
    return usage;
}

std::string Mb(std::size_t bytes) { return bench::Fmt("%.1f MB", double(bytes) / 1e6); }

struct BigRun {
    std::string trouble;
    Usage usage;
    int status = -1;
    long long pushed = 0, pictures = 0;  // the end line's totals
};

// Every device of a rack pushes one smart event of `size` bytes (each at a random point of the
// first 30 s); the console takes one pushed message per device and ends.
BigRun RunBigMessages(int devices, std::size_t size, const std::string& dir) {
    BigRun run;
    fs::create_directories(dir);
    const pid_t sim =
        Spawn({kSim, "--devices", std::to_string(devices), "--no-short", "--devices-file",
               dir + "/devices", "--smart-every", "30", "--smart-size", std::to_string(size)},
              dir + "/sim.out", dir + "/sim.err");
    if (sim < 0 || !WaitForFile(dir + "/devices", 120000)) {
        run.trouble = "the simulator did not start";
        if (sim > 0) Finish(sim, 0);
        return run;
    }
    const std::string data = dir + "/data";
    MakeDataDir(data);
    const pid_t cli = Spawn({kCli, "--json", "--data-dir", data, "fleet", dir + "/devices", "long",
                             kSubscription, "--until-events", "1", "--for", "600"},
                            dir + "/fleet.jsonl", dir + "/fleet.err");
    // The process ends by itself: its peak comes from the kernel's account of it, ru_maxrss.
    const auto deadline = bench::Clock::now() + std::chrono::seconds(660);
    for (bool termed = false;;) {
        int status = 0;
        rusage usage{};
        const pid_t r = ::wait4(cli, &status, WNOHANG, &usage);
        if (r == cli) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            run.usage.peakRss = std::size_t(usage.ru_maxrss) * 1024;
            break;
        }
        if (r < 0) break;
        if (!termed && bench::Clock::now() >= deadline) {
            ::kill(cli, SIGTERM);
            termed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(sim, SIGTERM);
    Finish(sim, 60000);
    std::istringstream in(ReadAll(dir + "/fleet.jsonl"));
    std::string line;
    while (std::getline(in, line))
        if (line.find("\"kind\":\"end\"") != std::string::npos) {
            run.pushed = JsonNumber(line, "pushed");
            run.pictures = JsonNumber(line, "pictures");
        }
    if (run.status != 0)
        run.trouble = "fleet ended with status " + std::to_string(run.status) + ": " +
                      ReadAll(dir + "/fleet.err").substr(0, 200);
    // 12 GB of logs are of no further use.
    std::error_code ec;
    fs::remove_all(data, ec);
    return run;
}

struct PlanRack {
    std::string trouble;
    int status = -1;
    Usage usage;
};

// One simulator rack with short ports, one `fleet DEVICES run` of a 10-step plan to its end.
PlanRack RunPlanRack(int devices, const std::string& dir) {
    PlanRack run;
    fs::create_directories(dir + "/data");
    const pid_t sim =
        Spawn({kSim, "--devices", std::to_string(devices), "--devices-file", dir + "/devices"},
              dir + "/sim.out", dir + "/sim.err");
    if (sim < 0 || !WaitForFile(dir + "/devices", 120000)) {
        run.trouble = "the simulator did not start";
        if (sim > 0) Finish(sim, 0);
        return run;
    }
    std::string plan = "plan rack\n";
    for (int i = 1; i <= 10; ++i)
        plan += "step info " + std::to_string(i) + "\nshort GetDeviceInfo\nexpect status == 200\n";
    {
        std::ofstream out(dir + "/rack.plan", std::ios::binary);
        out << plan;
    }
    const pid_t cli =
        Spawn({kCli, "fleet", dir + "/devices", "run", dir + "/rack.plan", "--data-dir",
               dir + "/data", "--json", "--report-junit", dir + "/junit.xml"},
              dir + "/cli.out", dir + "/cli.err");
    if (cli < 0) {
        run.trouble = "the console did not start";
    } else {
        // Sampled while it runs: an ended process has no figures left to read.
        const auto start = bench::Clock::now();
        while (!Ended(cli) && bench::SecondsSince(start) < 600) {
            run.usage.cpuSeconds = std::max(run.usage.cpuSeconds, CpuSeconds(cli));
            run.usage.peakRss = std::max(run.usage.peakRss, PeakRss(cli));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run.usage.wallSeconds = bench::SecondsSince(start);
        run.status = Finish(cli, 0);
        std::size_t passed = 0;
        const std::string out = ReadAll(dir + "/cli.out");
        for (std::size_t at = out.find("\"verdict\":\"pass\""); at != std::string::npos;
             at = out.find("\"verdict\":\"pass\"", at + 1))
            ++passed;
        std::printf("   %zu of %d steps passed\n", passed, devices * 10);
        if (run.status != 0)
            run.trouble = "the console exited with " + std::to_string(run.status) + ": " +
                          ReadAll(dir + "/cli.err").substr(0, 400);
    }
    ::kill(sim, SIGTERM);
    (void)Finish(sim, 20000);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 1000, sideDevices = 100, bigDevices = 200;
    std::size_t bigSize = 60000000;
    bool bigOnly = false;  // row 20 alone, for a check at a small scale
    int planDevices = 1000;
    bool planOnly = false;  // row 24 alone
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--devices") devices = std::atoi(argv[i + 1]);
        if (name == "--side-devices") sideDevices = std::atoi(argv[i + 1]);
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--big-devices") bigDevices = std::atoi(argv[i + 1]);
        if (name == "--big-size") bigSize = std::strtoull(argv[i + 1], nullptr, 10);
        if (name == "--big-only") bigOnly = std::atoi(argv[i + 1]) != 0;
        if (name == "--plan-devices") planDevices = std::atoi(argv[i + 1]);
        if (name == "--plan-only") planOnly = std::atoi(argv[i + 1]) != 0;
    }
    bench::TempDir temp;
    if (planDevices > 0) {
        std::printf("row 24: a 10-step plan on %d devices with one fleet run\n", planDevices);
        (void)std::fflush(stdout);
        const PlanRack plans = RunPlanRack(planDevices, temp / "plans");
        if (!plans.trouble.empty()) std::printf("   %s\n", plans.trouble.c_str());
        const std::string label = "fleet run " + std::to_string(planDevices) + " x 10";
        bench::Result(24, label + ": CPU", bench::Fmt("%.2f cores", plans.usage.Cores()),
                      bench::Fmt("%.1f s wall", plans.usage.wallSeconds), plans.usage.Cores(),
                      "<= 1 core", plans.status == 0 && plans.usage.Cores() <= 1.0);
        const std::size_t limit = std::size_t(64) * 1000 * 1000 + std::size_t(planDevices) * 65536;
        bench::Result(24, label + ": memory", Mb(plans.usage.peakRss) + " peak RSS",
                      Mb(limit) + " limit", double(plans.usage.peakRss) / double(limit),
                      "<= 64 MB + 64 KiB/device",
                      plans.status == 0 && plans.usage.peakRss <= limit);
        if (planOnly) return 0;
    }
    if (bigDevices > 0) {
        std::printf("row 20: %d devices each pushing one %.0f MB smart event to one fleet\n",
                    bigDevices, double(bigSize) / 1e6);
        (void)std::fflush(stdout);
        const BigRun big = RunBigMessages(bigDevices, bigSize, temp / "big");
        if (!big.trouble.empty()) std::printf("   %s\n", big.trouble.c_str());
        std::printf("   pushed %lld, pictures %lld\n", big.pushed, big.pictures);
        const std::size_t limit = std::size_t(64) * 1000 * 1000 + std::size_t(bigDevices) * 65536;
        const bool whole = big.status == 0 && big.pushed == bigDevices;
        bench::Result(20, std::to_string(bigDevices) + " x " + Mb(bigSize) + ": memory",
                      Mb(big.usage.peakRss) + " peak RSS", Mb(limit) + " limit",
                      double(big.usage.peakRss) / double(limit), "under 64 MB + 64 KiB per device",
                      whole && big.usage.peakRss < limit);
        if (bigOnly) return 0;
    }

    std::printf("row 18: %d devices for %.0f s in one fleet process\n", devices, seconds);
    (void)std::fflush(stdout);
    const FleetRun rack = RunFleet(devices, seconds, temp / "rack");
    const std::string label = "fleet of " + std::to_string(devices);
    if (!rack.ran) {
        std::printf("   %s\n", rack.trouble.c_str());
        bench::Result(18, label + ": logs", "not run", "-", 0, "fleet runs", false);
    } else {
        std::printf("   device summaries agreeing with the records: %d of %d\n",
                    rack.summariesAgree, devices);
        const bool logsOk = rack.identicalLogs == devices && rack.allWhole;
        bench::Result(18, label + ": logs", std::to_string(rack.identicalLogs) + " logs identical",
                      std::to_string(rack.messages) + " msgs, " + std::to_string(rack.pushed) +
                          " pushed" + (rack.allWhole ? "" : ", cut short"),
                      double(rack.identicalLogs) / devices, "all byte-identical", logsOk);
        bench::Result(18, label + ": pictures", std::to_string(rack.picturesExact) + " exact",
                      std::to_string(rack.pictures) + " sent",
                      rack.pictures ? double(rack.picturesExact) / double(rack.pictures) : 0,
                      "all byte-exact", rack.pictures > 0 && rack.picturesExact == rack.pictures);
        bench::Result(18, label + ": CPU", bench::Fmt("%.2f cores", rack.usage.Cores()),
                      bench::Fmt("%.0f s wall", rack.usage.wallSeconds), rack.usage.Cores(),
                      "<= 1 core", rack.usage.Cores() <= 1.0);
        const std::size_t limit = std::size_t(64) * 1000 * 1000 + std::size_t(devices) * 65536;
        bench::Result(18, label + ": memory", Mb(rack.usage.peakRss) + " peak RSS",
                      Mb(limit) + " limit", double(rack.usage.peakRss) / double(limit),
                      "<= 64 MB + 64 KiB/device", rack.usage.peakRss <= limit);
    }

    std::printf("row 19: %d devices, one fleet process, then %d long processes, %.0f s each\n",
                sideDevices, sideDevices, seconds);
    (void)std::fflush(stdout);
    std::string trouble;
    const Usage many = RunProcesses(sideDevices, seconds, temp / "processes", trouble);
    if (!trouble.empty()) std::printf("   processes: %s\n", trouble.c_str());
    const FleetRun one = RunFleet(sideDevices, seconds, temp / "side");
    const std::string side = std::to_string(sideDevices) + " dev";
    if (!one.ran) {
        std::printf("   fleet: %s\n", one.trouble.c_str());
        bench::Result(19, side + ": PSS fleet/procs", "not run", Mb(many.peakPss) + " procs", 0,
                      "fleet below processes", false);
        bench::Result(19, side + ": CPU fleet/procs", "not run",
                      bench::Fmt("%.2f cores procs", many.Cores()), 0, "fleet below processes",
                      false);
        return 0;
    }
    const double pssRatio =
        one.usage.peakPss ? double(many.peakPss) / double(one.usage.peakPss) : 0;
    const double cpuRatio = one.usage.Cores() > 0 ? many.Cores() / one.usage.Cores() : 0;
    bench::Result(19, side + ": PSS fleet/procs", Mb(one.usage.peakPss) + " fleet",
                  Mb(many.peakPss) + " " + std::to_string(sideDevices) + " procs", pssRatio,
                  "procs/fleet > 1", pssRatio > 1);
    bench::Result(19, side + ": CPU fleet/procs", bench::Fmt("%.3f cores fleet", one.usage.Cores()),
                  bench::Fmt("%.3f cores procs", many.Cores()), cpuRatio, "procs/fleet > 1",
                  cpuRatio > 1);
    return 0;
}
