/*
 * Runs the test plans against every device at once. RunFleetPlans loads the plans once and derives
 * each device's settings from a shared base. For each device it builds a fan-out of reports: lines
 * on standard output, the optional shared JSON, JUnit and TAP files seen through per-device views,
 * and the device's own report.xml. Devices with the same password share a catalogue. The first run
 * checks the plan's names, then one driver steps every run with the stop-signal descriptor. This
 * function alone tells the shared reports the run's start and end, prints each device's summary,
 * and combines the statuses into the fleet's exit status.
 */
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "FleetCommand.h"
#include "RunCommand.h"
#include "catalogue/Catalogue.h"
#include "common/TimeStamp.h"
#include "platform/StopSignals.h"
#include "report/FanOut.h"
#include "report/JUnitReport.h"
#include "report/JsonLinesReport.h"
#include "report/TapReport.h"
#include "report/TextReport.h"
#include "runner/FleetPlanDriver.h"
#include "runner/PlanRun.h"

namespace {

// Pushed messages a device's run keeps for its expectations: the last one, of up to 64 KiB (as
// run cuts them), so a thousand devices hold at most 64 MiB of them. Each message is judged as
// it arrives, so a step waiting for one still sees every message.
constexpr std::size_t kFleetPushedKept = 1;
// 64 KiB is 65536 bytes per kept body.
constexpr std::size_t kFleetPushedBodyLimit = std::size_t{64} * 1024;

// One device's view of a report the whole rack shares: its plan runs become one suite named
// after the device (the cases "plan / step" when it runs more than one plan run), and the TAP
// and text lines name it. The run's end belongs to the owner, who tells it once for all.
class CDeviceView : public runner::IRunObserver {
public:
    // severalRuns: a device makes more than one plan run; repeats: --repeat is above 1, so steps
    // carry "#n"; asSuite: JUnit-style naming, as opposed to prefixing plan names for TAP.
    CDeviceView(runner::IRunObserver& target, std::string device, bool severalRuns, bool repeats,
                bool asSuite)
        : m_target(target),
          m_device(std::move(device)),
          m_severalRuns(severalRuns),
          m_repeats(repeats),
          m_asSuite(asSuite) {}

    void PlanStarted(const runner::PlanRunInfo& plan) override {
        runner::PlanRunInfo named = plan;
        Rename(named.plan, named.repetition, nullptr);
        // In suite mode with several runs, one suite covers more than one plan file, so no single
        // file is named.
        if (m_asSuite && m_severalRuns) named.planFile.clear();
        m_target.PlanStarted(named);
    }
    void StepStarted(const runner::PlanRunInfo& plan, int index, const std::string& step) override {
        runner::PlanRunInfo named = plan;
        Rename(named.plan, named.repetition, nullptr);
        m_target.StepStarted(named, index, step);
    }
    void Message(const history::HistoryRecord& record, const std::string& text) override {
        m_target.Message(record, text);
    }
    void StepFinished(const runner::StepResult& result) override {
        runner::StepResult named = result;
        Rename(named.plan, named.repetition, &named.step);
        if (m_asSuite && m_severalRuns) named.planFile.clear();
        m_target.StepFinished(named);
    }
    void PlanFinished(const runner::PlanRunInfo& plan) override {
        runner::PlanRunInfo named = plan;
        Rename(named.plan, named.repetition, nullptr);
        m_target.PlanFinished(named);
    }

private:
    // Prefix mode turns plan "boot" on device "rack1" into "rack1: boot". In suite mode, with
    // several runs and repeats, step "login" of plan "boot", repetition 2, becomes "boot #2 /
    // login" under plan "rack1", repetition 1. Only StepFinished passes a step, so started steps
    // keep their plain names.
    void Rename(std::string& plan, int& repetition, std::string* step) const {
        if (!m_asSuite) {
            plan = m_device + ": " + plan;
            return;
        }
        if (step && m_severalRuns)
            *step = plan + (m_repeats ? " #" + std::to_string(repetition) : "") + " / " + *step;
        plan = m_device;
        // Every plan run of the device then carries the same name and repetition, which matches
        // the one suite registered per device.
        repetition = 1;
    }

    runner::IRunObserver& m_target;
    std::string m_device;
    bool m_severalRuns;
    bool m_repeats;
    bool m_asSuite;
};

// Everything but the run's end, for reports whose end the owner tells.
class CWithoutEnd : public runner::IRunObserver {
public:
    // Forwards only these five events, so the owner alone decides when the run starts and ends for
    // the wrapped report.
    explicit CWithoutEnd(runner::IRunObserver& target) : m_target(target) {}
    void PlanStarted(const runner::PlanRunInfo& plan) override { m_target.PlanStarted(plan); }
    void StepStarted(const runner::PlanRunInfo& plan, int index, const std::string& step) override {
        m_target.StepStarted(plan, index, step);
    }
    void Message(const history::HistoryRecord& record, const std::string& text) override {
        m_target.Message(record, text);
    }
    void StepFinished(const runner::StepResult& result) override { m_target.StepFinished(result); }
    void PlanFinished(const runner::PlanRunInfo& plan) override { m_target.PlanFinished(plan); }

private:
    runner::IRunObserver& m_target;
};

// "device" right after "kind", as fleet's other modes print it.
JsonObject WithDevice(const JsonObject& line, const std::string& device) {
    // Copies the keys in the line's iteration order and adds "device" right after "kind" is
    // copied. A line without "kind" gets "device" added last.
    JsonObject out = JsonObject::object();
    bool added = false;
    for (auto it = line.begin(); it != line.end(); ++it) {
        out[it.key()] = it.value();
        if (it.key() == "kind") {
            out["device"] = device;
            added = true;
        }
    }
    if (!added) out["device"] = device;
    return out;
}

// Held through unique_ptr so that its address stays fixed: run keeps a pointer to reports, and
// reports refer to views.
struct DeviceRun {
    std::string name;
    runner::DeviceSettings settings;
    report::CFanOut reports;
    std::vector<std::unique_ptr<runner::IRunObserver>> views;  // owned, added to reports
    std::unique_ptr<runner::CPlanRun> run;
};

// Any device stopped: 130; else any failed expectation: 10; else the first other non-zero
// status in DEVICES order.
int FleetRunExit(const std::vector<int>& statuses) {
    // {5,10,130} gives 130, {5,10} gives 10, {0,5,3} gives 5, and all zeros (or no devices) give
    // 0.
    for (const int s : statuses)
        if (s == kExitStopped) return s;
    for (const int s : statuses)
        if (s == kExitAssertionFailed) return s;
    for (const int s : statuses)
        if (s != kExitOk) return s;
    return kExitOk;
}

}  // namespace

int RunFleetPlans(const CliOptions& options, const std::vector<FleetDevice>& devices,
                  const std::string& dataDir, CPrinter& printer) {
    int setupStatus = kExitOk;
    std::optional<PlanSetup> setup = LoadPlanSetup(options, printer, false, setupStatus);
    // setupStatus already holds the status that LoadPlanSetup chose.
    if (!setup) return setupStatus;
    runner::RunOptions base = std::move(setup->run);
    // These fleet limits replace the plan setup's own limits for every device.
    base.pushedKept = kFleetPushedKept;
    base.pushedBodyLimit = kFleetPushedBodyLimit;
    const std::vector<plan::Plan>& plans = setup->plans;
    // 2 plans with repeat 1 give true, and 1 plan with repeat 3 gives true. 1 plan with repeat 1,
    // or no plans, gives false.
    const bool severalRuns = plans.size() * static_cast<std::size_t>(base.repeat) > 1;

    std::vector<std::string> reportErrors;
    // Each report error is printed at once and remembered; at the end it can raise the status to
    // 9.
    const auto onError = [&reportErrors, &printer](const report::ReportError& error) {
        const std::string message = report::ReportErrorMessage(error);
        printer.Diagnostic(message);
        reportErrors.push_back(message);
    };
    // The reports of the whole rack: every device's secrets are masked in each.
    std::vector<std::string> allSecrets;
    std::vector<runner::DeviceSettings> settings;
    // Each device starts from the base settings and takes its address, ports and credentials from
    // the devices file. The shared files mask every device's secrets, while each per-device report
    // masks only its own.
    for (const FleetDevice& d : devices) {
        runner::DeviceSettings s = base.device;
        s.address = d.address;
        s.shortPort = d.shortPort;
        s.longPort = d.longPort;
        s.user = d.user;
        s.password = d.password;
        for (std::string& secret : runner::SecretsOf(s)) allSecrets.push_back(std::move(secret));
        settings.push_back(std::move(s));
    }
    std::unique_ptr<CJsonFile> jsonFile;
    // A JSON report file that cannot be opened ends the command with the usage status 2 before any
    // device runs.
    if (!OpenJsonReport(options.reportJson, printer, jsonFile)) return kExitUsage;
    std::unique_ptr<report::CJUnitReport> junit;
    if (!options.reportJunit.empty()) {
        junit = std::make_unique<report::CJUnitReport>(options.reportJunit, allSecrets);
        junit->SetErrorHandler(onError);
    }
    std::unique_ptr<report::CTapReport> tap;
    if (!options.reportTap.empty()) {
        tap = std::make_unique<report::CTapReport>(options.reportTap, allSecrets);
        tap->SetErrorHandler(onError);
    }

    // Devices with the same password share one catalogue (its sample bodies carry it).
    std::map<std::string, std::unique_ptr<CCatalogue>> catalogues;
    std::vector<std::unique_ptr<DeviceRun>> runs;
    std::vector<runner::PlanRunInfo> suites;  // the shared JUnit file's, in DEVICES order
    std::size_t tapSteps = 0;
    const auto steadyAnchor = runner::Clock::now();
    const auto wallAnchor = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto r = std::make_unique<DeviceRun>();
        r->name = devices[i].name;
        r->settings = settings[i];
        const std::vector<std::string> secrets = runner::SecretsOf(r->settings);
        const std::string name = r->name;
        // Standard output gets JSON lines carrying "device", or text lines prefixed with the
        // escaped device name.
        if (printer.Json())
            r->views.push_back(std::make_unique<report::CJsonLinesReport>(
                [&printer, name](const JsonObject& line) {
                    printer.Object(WithDevice(line, name));
                },
                secrets));
        else
            r->views.push_back(std::make_unique<report::CTextReport>(
                [&printer, name](const std::string& line) {
                    printer.Text(EscapeControls(name, false) + ": " + line + "\n");
                },
                secrets));
        // Standard output's summary is the device line at the end.
        r->reports.Add(std::make_unique<CWithoutEnd>(*r->views.back()));
        if (jsonFile) {
            CJsonFile* file = jsonFile.get();
            r->reports.Add(std::make_unique<report::CJsonLinesReport>(
                [file, name](const JsonObject& line) { file->Write(WithDevice(line, name)); },
                secrets));
        }
        // One suite per device. Its plan file is named only when the device makes a single plan
        // run, taking the first PLAN given.
        if (junit) {
            r->reports.Add(
                std::make_unique<CDeviceView>(*junit, name, severalRuns, base.repeat > 1, true));
            runner::PlanRunInfo suite;
            suite.plan = name;
            if (!severalRuns && !plans.empty()) suite.planFile = options.plans.front();
            suite.started = wallAnchor;
            suites.push_back(suite);
        }
        if (tap) {
            r->reports.Add(std::make_unique<CDeviceView>(*tap, name, severalRuns, false, false));
            // Every device adds its steps times repeat. For example, 3 devices with plans of 4 and
            // 5 steps and repeat 2 give 3 × 18 = 54.
            for (const plan::Plan& p : plans)
                tapSteps += p.steps.size() * static_cast<std::size_t>(base.repeat);
        }
        // The device's own report, beside its log.
        std::string ownPath = dataDir;
        // <dataDir>/<name>/report.xml, in the folder that RunFleet made for the device.
        ownPath.append("/").append(name).append("/report.xml");
        auto own = std::make_unique<report::CJUnitReport>(std::move(ownPath), secrets);
        own->SetHostname(r->settings.address);
        own->SetErrorHandler(onError);
        r->reports.Add(std::move(own));

        // operator[] inserts an empty entry on first use, which is then filled. For example, 3
        // devices with 2 distinct passwords build 2 catalogues, each rebuilt once for kLinkShort.
        auto& catalogue = catalogues[r->settings.password];
        if (!catalogue) {
            catalogue = std::make_unique<CCatalogue>(dataDir, r->settings.password);
            catalogue->RebuildCatalogue(kLinkShort);
        }
        // All runs share one steady anchor and one wall anchor, so times line up across devices.
        runner::RunOptions run = base;
        run.device = r->settings;
        run.steadyAnchor = steadyAnchor;
        run.wallAnchor = wallAnchor;
        r->run = std::make_unique<runner::CPlanRun>(plans, std::move(run), *catalogue, &r->reports);
        runs.push_back(std::move(r));
    }
    // The names are the same for every device: the first one's run looks them up.
    if (!runs.empty())
        if (const auto unknown = runs.front()->run->CheckNames(); !unknown.empty()) {
            for (const runner::UnknownName& u : unknown)
                printer.Error(plan::PlaceText(u.place) + ": " + u.message, kExitUnknownInterface);
            return kExitUnknownInterface;
        }
    // The shared reports are told the start once: JUnit gets one suite per device, and TAP gets
    // one entry with the total step count.
    if (junit) junit->RunStarting(suites);
    if (tap) {
        runner::PlanRunInfo all;
        all.steps = tapSteps;
        tap->RunStarting({all});
    }

    CStopSignals signals;
    std::vector<runner::FleetPlanDevice> driven;
    for (std::size_t i = 0; i < runs.size(); ++i)
        driven.push_back({runs[i]->settings, dataDir + "/" + runs[i]->name, runs[i]->run.get()});
    runner::CFleetPlanDriver driver(std::move(driven), signals.Fd());
    // A false return is reported as the event loop failing to set up, with status 5.
    if (!driver.Run()) {
        printer.Error("Cannot set up the event loop of the run", kExitSendFailed);
        return kExitSendFailed;
    }

    runner::RunSummary total;
    std::vector<int> statuses;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const runner::RunSummary& s = runs[i]->run->Summary();
        int status = s.exit;
        // Unwritten output raises 0 or 10 to 9; any other status is kept, so 10 with unwritten
        // output becomes 9 while 5 stays 5.
        if (driver.NotKeptCount(i) > 0 && (status == kExitOk || status == kExitAssertionFailed))
            status = kExitNotKept;
        statuses.push_back(status);
        // Counts are summed over all devices; the run counts as bailed if any device bailed.
        total.passed += s.passed;
        total.failed += s.failed;
        total.errors += s.errors;
        total.skipped += s.skipped;
        total.bailed = total.bailed || s.bailed;
        const std::string& name = runs[i]->name;
        if (printer.Json())
            printer.Object({{"kind", "device-summary"},
                            {"device", name},
                            {"passed", s.passed},
                            {"failed", s.failed},
                            {"errors", s.errors},
                            {"skipped", s.skipped},
                            {"duration-ms", s.duration.count()},
                            {"bailed", s.bailed},
                            {"exit", status}});
        else
            printer.Text(EscapeControls(name, false) + ": " + std::to_string(s.passed) +
                         " passed, " + std::to_string(s.failed) + " failed, " +
                         std::to_string(s.errors) + " errors, " + std::to_string(s.skipped) +
                         " skipped, " + std::to_string(s.duration.count()) + " ms" +
                         (s.bailed ? ", bailed" : "") + ", exit " + std::to_string(status) + "\n");
    }
    // Measured from the anchor taken before the runs were built, so catalogue building is
    // included.
    total.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(runner::Clock::now() - steadyAnchor);
    if (junit) junit->RunFinished(total);
    if (tap) tap->RunFinished(total);
    CloseJsonReport(jsonFile.get(), printer, reportErrors);
    int status = FleetRunExit(statuses);
    // Report write errors, like unwritten output, raise only 0 or 10 to 9.
    if (!reportErrors.empty() && (status == kExitOk || status == kExitAssertionFailed))
        status = kExitNotKept;
    const auto now = std::chrono::system_clock::now();
    if (printer.Json())
        printer.Object({{"kind", "end"},
                        {"time", LocalTimeStamp(now, true)},
                        {"devices", runs.size()},
                        {"passed", total.passed},
                        {"failed", total.failed},
                        {"errors", total.errors},
                        {"skipped", total.skipped},
                        {"duration-ms", total.duration.count()},
                        {"exit", status}});
    else
        printer.Text("[" + LocalTimeStamp(now, false) + "] total: " + std::to_string(runs.size()) +
                     " devices, " + std::to_string(total.passed) + " passed, " +
                     std::to_string(total.failed) + " failed, " + std::to_string(total.errors) +
                     " errors, " + std::to_string(total.skipped) + " skipped, exit " +
                     std::to_string(status) + "\n");
    return status;
}
