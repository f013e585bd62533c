// Plan runs (21, 22). 21: a plan of N "short GetDeviceInfo" steps, each with "expect status ==
// 200", run by the runner's blocking driver against the in-process simulator's short port.
// Anchor: the same N exchanges made one after another with bare libcurl (an easy handle each,
// Basic auth, POST of the same bytes). 22: peak resident size of a 10,000-step soak run (short
// steps and a long connection with pushes); anchor: the peak before the run.
#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <thread>

#include "BarePost.h"
#include "BenchCommon.h"
#include "catalogue/Catalogue.h"
#include "common/DeviceDefaults.h"
#include "devicesim/ShortPortServer.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "plan/PlanFile.h"
#include "runner/BlockingDriver.h"
#include "runner/PlanRun.h"
#include "shortconn/ShortSession.h"

namespace {

// Each turn of the main loop runs this many plan steps and then this many bare posts, so both
// sides always run the same count.
constexpr int kBlock = 25;  // the two sides take turns in blocks of this many

// A plan of steps short steps, each checking the status.
std::string ShortPlan(int steps) {
    // The plan header comes first; each step then adds three lines: its name, the short request
    // and the status check. ShortPlan(2) yields the header and then the blocks "step info 1" and
    // "step info 2".
    std::string text = "plan bench\n";
    for (int i = 1; i <= steps; ++i)
        text += "step info " + std::to_string(i) + "\nshort GetDeviceInfo\nexpect status == 200\n";
    return text;
}

// Seconds summed over the timed parts, and the failed exchanges or steps, for one side of the
// comparison.
struct RunFigure {
    double seconds = 0;
    int failures = 0;
};

// Counts the steps that did not pass; reports nothing.
struct Tally : runner::IRunObserver {
    // Any verdict other than Pass counts as one failure, so the figure covers every step that did
    // not pass, whatever its reason.
    int failures = 0;
    void StepFinished(const runner::StepResult& result) override {
        if (result.verdict != runner::Verdict::Pass) ++failures;
    }
};

// Ports travel as strings. The short-only blocks pass a long port of 0, and the soak passes the
// long simulator's port.
runner::DeviceSettings Device(const std::string& ip, int shortPort, int longPort) {
    runner::DeviceSettings device;
    device.address = ip;
    device.shortPort = std::to_string(shortPort);
    device.longPort = std::to_string(longPort);
    device.replyTimeout = std::chrono::milliseconds(10000);
    return device;
}

// The plan text run by the blocking driver, as diduvoz-cli run does it; only the run is timed.
std::optional<RunFigure> RunPlan(const std::string& planText, const CCatalogue& catalogue,
                                 const runner::DeviceSettings& device, const std::string& dataDir) {
    // A parse error ends the call before anything is timed, and the caller takes nullopt as "the
    // plan did not run".
    auto parsed = plan::ParsePlanText(planText, "bench.plan", dataDir);
    if (!parsed) {
        std::fprintf(stderr, "bench plan: %s\n", plan::PlanErrorMessage(parsed.error()).c_str());
        return std::nullopt;
    }
    runner::RunOptions options;
    options.device = device;
    // The steady and wall-clock anchors are taken together, just before the run is built.
    options.steadyAnchor = runner::Clock::now();
    options.wallAnchor = std::chrono::system_clock::now();
    Tally tally;
    // The parsed plan is moved into a one-element list. The options, catalogue and tally are
    // locals or references that outlive run.
    runner::CPlanRun run({std::move(parsed).value()}, options, catalogue, &tally);
    runner::CBlockingDriver driver(device, dataDir);
    RunFigure figure;
    // Only driver.Run sits inside TimeIt, so parsing and building the run stay out of the figure.
    // Run's own result is dropped, and failures come from the tally.
    figure.seconds = bench::TimeIt([&] { (void)driver.Run(run); });
    figure.failures = tally.failures;
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 500;
    int soak = 10000;
    // Options are read in pairs, so an unknown option also skips its value. --steps is raised to
    // at least one block and --soak to at least 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--steps") steps = std::max(kBlock, std::atoi(argv[i + 1]));
        if (option == "--soak") soak = std::max(1, std::atoi(argv[i + 1]));
    }
    // Rounds down to whole blocks: --steps 510 becomes 500, run as 20 turns of 25 on each side.
    steps -= steps % kBlock;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    devsim::CShortPortServer server;
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    const std::string ip = "127.0.0.1", port = std::to_string(server.Port());
    bench::TempDir dir;  // no protocol_short: the built-in table only
    // The catalogue is built in the empty temporary directory and rebuilt for the short link, so
    // GetDeviceInfo comes from the built-in table.
    CCatalogue catalogue(dir.path(), device_defaults::kPassword);
    catalogue.RebuildCatalogue(kLinkShort);
    CShortSession session;
    // Click renders the same GetDeviceInfo request a plan step sends, and the bare anchor is built
    // from its path, its body and the session's auth string. Both sides therefore post the same
    // bytes.
    const std::string request = session
                                    .Click(catalogue, "GetDeviceInfo", ip, port,
                                           device_defaults::kUser, device_defaults::kPassword)
                                    .value();
    // If the request text cannot be split, empty parts are used.
    const ShortRequestParts parts = SplitRequestText(request).value_or(ShortRequestParts{});
    const std::string url = "http://" + ip + ":" + port + "/" + parts.path;
    const std::string content = parts.body + "\r\n\r\n";

    // Five untimed posts warm up libcurl and the simulator before any figure is taken.
    for (int i = 0; i < 5; ++i) (void)bench::BarePost(url, session.m_strAuth, content);  // warm-up
    RunFigure bare;
    // ours starts engaged and is reset at the first block whose plan fails to parse. After that
    // only bare blocks run, and the report takes the "(no run)" branch.
    std::optional<RunFigure> ours = RunFigure{};
    const std::string block = ShortPlan(kBlock);
    // The sides alternate in blocks, so a slow spell of the machine lands on both.
    for (int done = 0; done < steps; done += kBlock) {
        if (ours) {
            auto figure = RunPlan(block, catalogue, Device(ip, server.Port(), 0), dir.path());
            if (figure) {
                ours->seconds += figure->seconds;
                ours->failures += figure->failures;
            } else {
                ours.reset();
            }
        }
        bare.seconds += bench::TimeIt([&] {
            for (int i = 0; i < kBlock; ++i)
                if (!bench::BarePost(url, session.m_strAuth, content)) ++bare.failures;
        });
    }
    // Per-exchange time over the rounded count: for example, 0.5 s over 500 steps is 1 ms.
    const double bareStep = bare.seconds / steps;
    std::printf("bare libcurl: %d exchanges %.1f ms total, %.3f ms each, %d failed\n", steps,
                bare.seconds * 1e3, bareStep * 1e3, bare.failures);
    if (ours) {
        const double ourStep = ours->seconds / steps;
        std::printf("runner: %d short steps %.1f ms total, %.3f ms each, %d failed\n", steps,
                    ours->seconds * 1e3, ourStep * 1e3, ours->failures);
        // For example, 1.05 ms per step against 1.00 ms gives 1.05. That passes the 1.10 bar only
        // if neither side had a failure.
        const double ratio = ourStep / bareStep;
        bench::Result(21, "Plan short step x" + std::to_string(steps),
                      bench::Fmt("%.3f ms/step", ourStep * 1e3),
                      bench::Fmt("%.3f ms bare libcurl", bareStep * 1e3), ratio, "<= 1.10 x anchor",
                      ours->failures == 0 && bare.failures == 0 && ratio <= 1.1);
    } else {
        std::printf("runner: the plan did not run\n");
        bench::Result(21, "Plan short step x" + std::to_string(steps), "(no run)",
                      bench::Fmt("%.3f ms bare libcurl", bareStep * 1e3), 0, "<= 1.10 x anchor",
                      false);
    }

    // The soak: a long connection the simulator pushes alarms on all along, and short steps.
    const std::size_t before = bench::PeakRss();
    // Stays empty when the long simulator fails to start or the soak plan fails to parse, and
    // result 22 is then reported as failed.
    std::optional<std::size_t> peak;
    devsim::CLongPortServer longServer;
    if (longServer.Start(0)) {
        std::atomic<bool> pushing{true};
        // The pusher waits for the runner's long connection, then pushes an alarm every 2 ms with
        // an argument cycling from 1 to 4, until pushing is cleared.
        std::thread pusher([&] {
            if (!longServer.WaitForConnections(1, 60000)) return;
            for (int n = 0; pushing; ++n) {
                (void)longServer.Push(devsim::BuildAlarmMessage(1 + n % 4));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // A connect step plus soak-1 info steps makes soak steps in all: 10,000 gives connect and
        // then steps 1 to 9999.
        std::string text = "plan soak\nstep connect\nconnect\n";
        for (int i = 1; i < soak; ++i) {
            text +=
                "step info " + std::to_string(i) + "\nshort GetDeviceInfo\nexpect status == 200\n";
            // Every 1000th step also expects a pushed alarm path, so a soak of 10,000 checks for
            // pushes 9 times.
            if (i % 1000 == 0) text += "expect pushed path /SendAlarmStatus within 10 s\n";
        }
        auto figure =
            RunPlan(text, catalogue, Device(ip, server.Port(), longServer.Port()), dir.path());
        // The pusher is stopped and joined before the server stops, so it never pushes into a
        // stopped server.
        pushing = false;
        pusher.join();
        longServer.Stop();
        if (figure) {
            // The peak is read only after a run that parsed. before already includes the earlier
            // block runs.
            peak = bench::PeakRss();
            std::printf("soak: %d steps in %.1f s, %d not passed\n", soak, figure->seconds,
                        figure->failures);
        }
    }
    const double mib = 1024.0 * 1024.0;
    if (peak) {
        std::printf("soak: %d steps, peak %.1f MiB (%.1f MiB before)\n", soak, *peak / mib,
                    before / mib);
        // The ratio is the peak over 32 MiB, and the check passes at or below 32 × 1024 × 1024
        // bytes.
        bench::Result(22, "Plan soak " + std::to_string(soak) + " steps peak",
                      bench::Fmt("%.1f MiB", *peak / mib),
                      bench::Fmt("%.1f MiB before", before / mib), *peak / (32 * mib),
                      "<= 32 MB VmHWM", *peak <= 32 * 1024 * 1024);
    } else {
        std::printf("soak: the plan did not run\n");
        bench::Result(22, "Plan soak " + std::to_string(soak) + " steps peak", "(no run)",
                      bench::Fmt("%.1f MiB before", before / mib), 0, "<= 32 MB VmHWM", false);
    }
    // The simulator stops before libcurl's global cleanup, matching the init order in reverse.
    server.Stop();
    curl_global_cleanup();
    return 0;
}
