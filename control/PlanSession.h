#pragma once
// A test plan run from the window, free of widgets: the plan file read, the run on the runner's
// blocking driver off the owner's thread, every message it sends and receives recorded into the
// message history, the steps' live states, a stop that ends an exchange under way, a second run
// of only the failed steps, and the last run's reports kept to be saved. What the run learns
// reaches the owner's thread in batches: one queued call drains many events.
#include <QObject>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Result.h"
#include "control/ExchangeRunner.h"
#include "history/MessageHistory.h"
#include "plan/Plan.h"
#include "runner/PlanRun.h"

enum class StepState { Pending, Running, Pass, Fail, Error, Skip };
const char* StepStateName(StepState state);  // "pending", "running", "pass", ...

struct PlanStepView {
    std::string name;
    StepState state = StepState::Pending;
    runner::ErrorKind error = runner::ErrorKind::None;
    std::chrono::milliseconds duration{0};
    int attempts = 0;
    std::string failure;  // the failures, one a line; empty when it passed
    // The history's rows of its last run: requests, replies, pushed messages, notes.
    std::vector<std::size_t> historyRows;
};

// Which reports of the last run there are, and where they were written meanwhile.
struct PlanReportFiles {
    std::string junit, tap, jsonLines;
};

class CPlanSession : public QObject {
    Q_OBJECT
public:
    // Events one drain call takes at most; the rest wait for the next call.
    static constexpr std::size_t kDrainBatch = 256;
    // History rows a step remembers at most (a flood of pushed messages is not all kept).
    static constexpr std::size_t kRowsPerStep = 1000;

    // history: where the run's messages go (any thread may append to it). dataDir: the window's
    // data folder; the run keeps its own log, pictures and reports in a folder beneath it.
    CPlanSession(history::CMessageHistory& history, std::string dataDir, QObject* parent = nullptr);
    ~CPlanSession() override;  // stops and waits for the run, which then reports nothing
    CPlanSession(const CPlanSession&) = delete;
    CPlanSession& operator=(const CPlanSession&) = delete;

    // Reads the plan; the reader's "file:line: ..." text when it cannot. Refused while running.
    Result<void, std::string> Open(const std::string& path);
    bool HasPlan() const { return m_plan.has_value(); }
    const std::string& PlanPath() const { return m_path; }
    const std::string& PlanName() const;

    // Starts the plan against device: every step, or only those that failed or erred in the
    // last run. The reason it cannot start, if any.
    std::optional<std::string> Start(const runner::DeviceSettings& device, bool failedOnly);
    // The step under way ends as stopped (an exchange at once), the rest are skipped.
    void Stop();
    // Stops the run and waits for its thread; what it would still report is dropped.
    void Abandon();
    bool IsRunning() const { return m_running; }
    bool HasFailed() const;  // a step of the last run failed or erred

    const std::vector<PlanStepView>& Steps() const { return m_steps; }
    const std::optional<runner::RunSummary>& LastSummary() const { return m_summary; }
    // The summary line: "3 passed, 1 failed, 0 errors, 0 skipped in 1.2 s".
    std::string SummaryText() const;
    // The last run's reports, while there are any.
    std::optional<PlanReportFiles> Reports() const;
    // Copies the last run's reports: JUnit to junitPath, TAP and JSON lines beside it (the same
    // name ending in .tap and .jsonl). The paths written, or what failed.
    Result<std::vector<std::string>, std::string> SaveReports(const std::string& junitPath) const;

signals:
    void runningChanged(bool running);
    void stepsReset();                  // a plan opened: Steps() is new
    void stepChanged(int index);        // Steps()[index] changed
    void runFinished();                 // LastSummary() and Reports() hold the run
    void problem(const QString& text);  // the run could not start or reports could not be kept

private:
    struct Event {
        enum class Type { StepStarted, Row, StepFinished, Problem, Finished } type = Type::Row;
        std::size_t step = 0;
        std::size_t row = 0;
        runner::StepResult result;
        std::string text;
        std::optional<runner::RunSummary> summary;
    };
    class Observer;
    friend class Observer;

    // Worker thread: queues one event; the first in an empty queue posts the drain.
    void Post(Event event);
    void Drain();  // owner's thread
    void Apply(Event& event);
    void Run(std::vector<plan::Plan> plans, runner::RunOptions options);

    history::CMessageHistory& m_history;
    std::string m_dataDir;
    std::string m_runDir;
    std::string m_path;
    std::optional<plan::Plan> m_plan;
    std::vector<PlanStepView> m_steps;
    std::optional<std::set<std::size_t>> m_only;  // the steps the run under way may change
    bool m_running = false;
    bool m_reportsKept = false;
    std::optional<runner::RunSummary> m_summary;

    std::mutex m_mutex;
    std::deque<Event> m_queue;
    bool m_drainPosted = false;

    // Last: joined before anything its job uses goes away.
    CExchangeRunner m_runner;
};
