/*
 * Runs a test plan on a worker thread and mirrors its progress in step views the owner's thread
 * reads. Start resets the views and launches Run. Run builds a catalogue, fans results out to an
 * Observer and three report writers, checks the plan's names, and drives the run. The Observer, on
 * the worker, appends every message to the history and posts events; Post queues them under
 * m_mutex, and Drain applies them in batches on the owner's thread. The Finished event joins the
 * worker, skips the steps left unreached and makes the reports in planrun available to
 * SaveReports.
 */
#include "control/PlanSession.h"

#include <QMetaObject>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceFiles.h"
#include "plan/PlanFile.h"
#include "platform/Files.h"
#include "report/FanOut.h"
#include "report/JUnitReport.h"
#include "report/JsonLinesReport.h"
#include "report/ReportText.h"
#include "report/TapReport.h"
#include "runner/BlockingDriver.h"

namespace {
// The Observer's mark for "between steps": the largest size_t, which no step index reaches.
constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);
const char* const kJUnitName = "last-run.xml";
const char* const kTapName = "last-run.tap";
const char* const kJsonName = "last-run.jsonl";

// A verdict outside the four listed falls through to Error.
StepState StateOf(runner::Verdict verdict) {
    switch (verdict) {
    case runner::Verdict::Pass: return StepState::Pass;
    case runner::Verdict::Fail: return StepState::Fail;
    case runner::Verdict::Error: return StepState::Error;
    case runner::Verdict::Skip: return StepState::Skip;
    }
    return StepState::Error;
}

// path with its last extension (if any) replaced by extension.
std::string WithExtension(const std::string& path, const char* extension) {
    // replace_extension swaps only the last extension, or adds one when there is none: "out/run"
    // and "out/run.txt" both become "out/run.tap" for ".tap".
    std::filesystem::path p(path);
    p.replace_extension(extension);
    return p.string();
}
}  // namespace

const char* StepStateName(StepState state) {
    switch (state) {
    case StepState::Pending: return "pending";
    case StepState::Running: return "running";
    case StepState::Pass: return "pass";
    case StepState::Fail: return "fail";
    case StepState::Error: return "error";
    case StepState::Skip: return "skip";
    }
    // Only a value outside the enumerators reaches this.
    return "";
}

// On the run's thread: records each message into the history and queues what the owner shows.
class CPlanSession::Observer : public runner::IRunObserver {
public:
    explicit Observer(CPlanSession& session) : m_session(session) {}

    void StepStarted(const runner::PlanRunInfo& /*plan*/, int index,
                     const std::string& /*step*/) override {
        // The runner counts steps from 1 and m_steps from 0: index 1 becomes step 0. m_rows
        // restarts so each step gets its own kRowsPerStep bound.
        m_step = static_cast<std::size_t>(index - 1);
        m_rows = 0;
        Event e;
        e.type = Event::Type::StepStarted;
        e.step = m_step;
        m_session.Post(std::move(e));
    }

    void Message(const history::HistoryRecord& record, const std::string& text) override {
        history::HistoryRecord r = record;
        // Notes and closes keep their text in the record. Other messages with text are spooled,
        // and the record points at the spool's offset and length. If AppendSpool yields nothing,
        // the record is appended unchanged.
        const bool note = r.kind == history::Kind::Note || r.kind == history::Kind::Closed;
        if (!note && !text.empty()) {
            if (const auto place = m_session.m_history.AppendSpool(text)) {
                r.store = history::Store::Spool;
                r.offset = place->offset;
                r.length = place->length;
            }
        }
        // Every message gets a history row, even between steps or past the bound; only the link to
        // a step is limited.
        const std::size_t row = m_session.m_history.Append(r);
        // Between steps a message belongs to none; a flood within one is kept in the history
        // but linked only up to the bound.
        if (m_step == kNoStep || m_rows >= kRowsPerStep) return;
        ++m_rows;
        Event e;
        e.type = Event::Type::Row;
        e.step = m_step;
        e.row = row;
        m_session.Post(std::move(e));
    }

    void StepFinished(const runner::StepResult& result) override {
        Event e;
        e.type = Event::Type::StepFinished;
        e.step = static_cast<std::size_t>(result.index - 1);
        e.result = result;
        m_session.Post(std::move(e));
        // Messages after this, until the next StepStarted, are linked to no step.
        m_step = kNoStep;
    }

private:
    CPlanSession& m_session;
    std::size_t m_step = kNoStep;
    std::size_t m_rows = 0;
};

CPlanSession::CPlanSession(history::CMessageHistory& history, std::string dataDir, QObject* parent)
    : QObject(parent),
      m_history(history),
      m_dataDir(std::move(dataDir)),
      m_runDir(JoinPath(m_dataDir, "planrun")) {}

CPlanSession::~CPlanSession() { Abandon(); }

void CPlanSession::Abandon() {
    // Cancel comes before Join so a blocked run ends early rather than Join waiting out the whole
    // plan.
    m_runner.Cancel();
    m_runner.Join();
}

const std::string& CPlanSession::PlanName() const {
    // A function-local static, so the reference stays valid when no plan is open.
    static const std::string kNone;
    return m_plan ? m_plan->name : kNone;
}

Result<void, std::string> CPlanSession::Open(const std::string& path) {
    // Apply updates m_steps by index, so swapping the steps under a running plan would give its
    // events to the wrong rows.
    if (m_running) return Fail(std::string("A plan is running: stop it first"));
    auto loaded = plan::LoadPlanFile(path);
    if (!loaded) return Fail(plan::PlanErrorMessage(loaded.error()));
    m_plan = std::move(loaded).value();
    m_path = path;
    m_steps.clear();
    for (const plan::Step& step : m_plan->steps) {
        PlanStepView view;
        view.name = step.name;
        m_steps.push_back(std::move(view));
    }
    // A new plan drops the old run's summary, so Reports() offers nothing until this plan has run.
    m_summary.reset();
    m_reportsKept = false;
    emit stepsReset();
    return {};
}

bool CPlanSession::HasFailed() const {
    for (const PlanStepView& step : m_steps)
        if (step.state == StepState::Fail || step.state == StepState::Error) return true;
    return false;
}

std::optional<std::string> CPlanSession::Start(const runner::DeviceSettings& device,
                                               bool failedOnly) {
    if (m_running) return std::string("A plan is running");
    if (!m_plan) return std::string("Open a plan first");
    runner::RunOptions options;
    options.device = device;
    if (failedOnly) {
        std::set<std::pair<std::size_t, std::size_t>> only;
        std::set<std::size_t> rows;
        for (std::size_t i = 0; i < m_steps.size(); ++i)
            if (m_steps[i].state == StepState::Fail || m_steps[i].state == StepState::Error) {
                // The first element is 0 because Run is given a vector holding just this one plan.
                only.insert({0, i});
                rows.insert(i);
            }
        // Refused here, before anything is reset, so the last run's states stay as they were.
        if (only.empty()) return std::string("No step failed in the last run");
        options.onlySteps = std::move(only);
        m_only = std::move(rows);
    } else {
        m_only.reset();
    }
    const int made = platform::MakeFolder(m_runDir);
    // EEXIST counts as success: an existing planrun folder is reused, and its report files are
    // rewritten by the run.
    if (made != 0 && made != EEXIST)
        return "The folder " + m_runDir +
               " could not be made: " + std::generic_category().message(made);
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        // In a failed-only run, steps outside m_only keep their last state, duration, failure text
        // and history rows.
        if (m_only && m_only->count(i) == 0) continue;
        PlanStepView& step = m_steps[i];
        step.state = StepState::Pending;
        step.error = runner::ErrorKind::None;
        step.duration = std::chrono::milliseconds(0);
        step.attempts = 0;
        step.failure.clear();
        step.historyRows.clear();
    }
    emit stepsReset();
    m_summary.reset();
    m_reportsKept = false;
    // The password is given to the history before any of the run's messages are appended.
    m_history.AddSecret(device.password);
    options.steadyAnchor = runner::Clock::now();
    options.wallAnchor = std::chrono::system_clock::now();
    // Set before the job starts, so Stop and Open see the run at once; only the Finished event in
    // Apply clears it.
    m_running = true;
    emit runningChanged(true);
    m_runner.Start(
        [this, plans = std::vector<plan::Plan>{*m_plan}, options = std::move(options)]() mutable {
            Run(std::move(plans), std::move(options));
        });
    return std::nullopt;
}

void CPlanSession::Stop() {
    if (m_running) m_runner.Cancel();
}

void CPlanSession::Run(std::vector<plan::Plan> plans, runner::RunOptions options) {
    const runner::DeviceSettings device = options.device;
    std::optional<runner::RunSummary> summary;
    {
        CCatalogue catalogue(m_dataDir, device.password);
        catalogue.RebuildCatalogue(kLinkShort);
        const std::vector<std::string> secrets = runner::SecretsOf(device);
        const auto onError = [this](const report::ReportError& error) {
            Event e;
            e.type = Event::Type::Problem;
            e.text = report::ReportErrorMessage(error);
            Post(std::move(e));
        };
        // The Observer and the fan-out live on this thread's stack and go out of scope together,
        // after the run.
        Observer observer(*this);
        report::CFanOut reports;
        reports.Add(observer);
        auto junit =
            std::make_unique<report::CJUnitReport>(JoinPath(m_runDir, kJUnitName), secrets);
        junit->SetHostname(device.address);
        // Each writer gets the secrets and a handler that turns a write failure into a Problem
        // event for problem().
        junit->SetErrorHandler(onError);
        reports.Add(std::move(junit));
        auto tap = std::make_unique<report::CTapReport>(JoinPath(m_runDir, kTapName), secrets);
        tap->SetErrorHandler(onError);
        reports.Add(std::move(tap));
        auto json =
            std::make_unique<report::CJsonLinesFile>(JoinPath(m_runDir, kJsonName), secrets);
        json->SetErrorHandler(onError);
        reports.Add(std::move(json));

        runner::CPlanRun run(std::move(plans), std::move(options), catalogue, &reports);
        // Any unknown name stops the run before anything is sent: summary stays empty, so Finished
        // marks every step Skip and no reports are offered. Two unknowns give "place1:
        // msg1\nplace2: msg2".
        if (const auto unknown = run.CheckNames(); !unknown.empty()) {
            Event e;
            e.type = Event::Type::Problem;
            for (const runner::UnknownName& u : unknown)
                e.text +=
                    (e.text.empty() ? "" : "\n") + plan::PlaceText(u.place) + ": " + u.message;
            Post(std::move(e));
        } else {
            // The runner's stop descriptor and cancel flag let Stop reach an exchange blocked on
            // the device.
            runner::CBlockingDriver driver(device, m_runDir, m_runner.StopFd());
            driver.SetCancelFlag(&m_runner.CancelFlag());
            summary = driver.Run(run);
        }
    }  // the reports are closed before the owner hears of the end
    Event e;
    e.type = Event::Type::Finished;
    e.summary = summary;
    Post(std::move(e));
}

void CPlanSession::Post(Event event) {
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(event));
        // Only the first event after the queue was emptied schedules a call; later ones ride on it
        // while m_drainPosted is true.
        post = !m_drainPosted;
        m_drainPosted = true;
    }
    // One call for a whole burst: a long plan never floods the owner's event loop.
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
}

void CPlanSession::Drain() {
    std::deque<Event> batch;
    bool more = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // With 600 events queued, one call takes 256 and reposts itself, the next takes 256, and
        // the third takes 88 and clears m_drainPosted.
        const std::size_t n = std::min(m_queue.size(), kDrainBatch);
        for (std::size_t i = 0; i < n; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        more = !m_queue.empty();
        // The flag and the emptiness check change under one lock. A Post that races this Drain
        // either finds the flag true, and its event goes in the reposted batch, or false, and
        // posts its own call.
        m_drainPosted = more;
    }
    // The rest in a later call, so the owner's other events get their turn between batches.
    if (more)
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
    // Applied outside the lock, so slots connected to the signals never hold up the worker's Post.
    for (Event& e : batch) Apply(e);
}

void CPlanSession::Apply(Event& e) {
    // Problem and Finished events keep the default step 0, but their cases never test mine.
    const bool known = e.step < m_steps.size();
    // A run of the failed steps leaves the others as the last run left them.
    const bool mine = known && (!m_only || m_only->count(e.step) > 0);
    switch (e.type) {
    case Event::Type::StepStarted:
        if (!mine) return;
        m_steps[e.step].state = StepState::Running;
        // Rows restart when a step starts, so historyRows holds only the step's latest run.
        m_steps[e.step].historyRows.clear();
        emit stepChanged(static_cast<int>(e.step));
        return;
    case Event::Type::Row:
        if (!mine) return;
        m_steps[e.step].historyRows.push_back(e.row);
        return;
    case Event::Type::StepFinished: {
        if (!mine) return;
        PlanStepView& step = m_steps[e.step];
        step.state = StateOf(e.result.verdict);
        step.error = e.result.error;
        step.duration = e.result.duration;
        step.attempts = e.result.attempts;
        step.failure.clear();
        for (const std::string& line : e.result.failures)
            step.failure += (step.failure.empty() ? "" : "\n") + line;
        emit stepChanged(static_cast<int>(e.step));
        return;
    }
    case Event::Type::Problem: emit problem(QString::fromStdString(e.text)); return;
    case Event::Type::Finished:
        m_runner.Join();  // the job has ended: this is its last word
        m_summary = e.summary;
        // Reports are offered only when the driver returned a summary; a failed name check leaves
        // them unavailable.
        m_reportsKept = e.summary.has_value();
        m_running = false;
        // Steps the run never reached (names unknown before anything was sent) are not pending.
        for (std::size_t i = 0; i < m_steps.size(); ++i)
            if ((!m_only || m_only->count(i) > 0) && (m_steps[i].state == StepState::Pending ||
                                                      m_steps[i].state == StepState::Running)) {
                m_steps[i].state = StepState::Skip;
                emit stepChanged(static_cast<int>(i));
            }
        m_only.reset();
        emit runningChanged(false);
        emit runFinished();
        return;
    }
}

std::string CPlanSession::SummaryText() const {
    std::size_t passed = 0, failed = 0, errors = 0, skipped = 0;
    for (const PlanStepView& step : m_steps) {
        // Each comparison adds 0 or 1. Pass, Pass, Fail and Skip after 1234 ms give "2 passed, 1
        // failed, 0 errors, 1 skipped in 1.2 s"; only errors is made singular.
        passed += step.state == StepState::Pass;
        failed += step.state == StepState::Fail;
        errors += step.state == StepState::Error;
        skipped += step.state == StepState::Skip;
    }
    // Without a summary, the duration text stays empty.
    char duration[32] = "";
    if (m_summary)
        (void)std::snprintf(duration, sizeof duration, " in %.1f s",
                            static_cast<double>(m_summary->duration.count()) / 1000.0);
    return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
           std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(skipped) + " skipped" + duration;
}

std::optional<PlanReportFiles> CPlanSession::Reports() const {
    // While a run is under way, its writers are rewriting these same files.
    if (!m_reportsKept || m_running) return std::nullopt;
    return PlanReportFiles{JoinPath(m_runDir, kJUnitName), JoinPath(m_runDir, kTapName),
                           JoinPath(m_runDir, kJsonName)};
}

Result<std::vector<std::string>, std::string> CPlanSession::SaveReports(
    const std::string& junitPath) const {
    const auto files = Reports();
    if (!files) return Fail(std::string("No run has finished: there are no reports to save"));
    // Each report's own ending, so no choice of name makes one overwrite another.
    const std::string base = WithExtension(junitPath, ".xml");
    const std::pair<std::string, std::string> copies[] = {
        {files->junit, base},
        {files->tap, WithExtension(base, ".tap")},
        {files->jsonLines, WithExtension(base, ".jsonl")},
    };
    std::vector<std::string> written;
    // Copying stops at the first failure; files already copied stay, and the Fail text names only
    // the one that failed.
    for (const auto& [from, to] : copies) {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) return Fail("The report " + to + " could not be written: " + error.message());
        written.push_back(to);
    }
    return written;
}
