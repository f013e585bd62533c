#pragma once
// Scripted runs told to a report as the runner tells them, so every report sees the same stories.
#include <string>
#include <utility>
#include <vector>

#include "history/MessageHistory.h"
#include "runner/StepResult.h"

namespace report_test {

struct SampleRun {
    std::vector<runner::PlanRunInfo> plans;
    // Per step: the messages told between its start and its finish, then its result.
    std::vector<
        std::pair<std::vector<std::pair<history::HistoryRecord, std::string>>, runner::StepResult>>
        steps;
    runner::RunSummary summary;
};

inline runner::StepResult Step(const std::string& plan, int repetition, int index,
                               const std::string& name, runner::Verdict verdict,
                               std::vector<std::string> failures = {}) {
    runner::StepResult r;
    r.plan = plan;
    r.planFile = plan + ".plan";
    r.repetition = repetition;
    r.index = index;
    r.step = name;
    r.place = {plan + ".plan", 2 + 3 * index};
    r.verdict = verdict;
    r.failures = std::move(failures);
    r.duration = std::chrono::milliseconds(10 * index + 2);
    r.started = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
    if (verdict != runner::Verdict::Skip) {
        r.request =
            "POST /GetDeviceInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Authorization: Basic ********\r\n\r\n";
        r.reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<config><deviceName>cam"
            "</deviceName></config>";
    }
    return r;
}

// A step's request and its reply, as the history rows describe them.
inline std::vector<std::pair<history::HistoryRecord, std::string>> Exchange(
    const runner::StepResult& step) {
    history::HistoryRecord request;
    request.direction = history::Direction::Sent;
    request.connection = history::Connection::Short;
    request.kind = history::Kind::Request;
    request.path = "/GetDeviceInfo";
    request.size = step.request.size();
    history::HistoryRecord reply = request;
    reply.direction = history::Direction::Received;
    reply.kind = history::Kind::Reply;
    reply.status = 200;
    reply.size = step.reply.size();
    return {{request, step.request}, {reply, step.reply}};
}

// Counts the summary from the steps, as the runner would.
inline SampleRun MakeRun(std::vector<runner::StepResult> steps, bool bailed = false) {
    SampleRun run;
    for (runner::StepResult& step : steps) {
        const bool known = !run.plans.empty() && run.plans.back().plan == step.plan &&
                           run.plans.back().repetition == step.repetition;
        if (!known) {
            runner::PlanRunInfo info;
            info.plan = step.plan;
            info.planFile = step.planFile;
            info.repetition = step.repetition;
            info.started = step.started;
            run.plans.push_back(info);
        }
        ++run.plans.back().steps;
        switch (step.verdict) {
        case runner::Verdict::Pass: ++run.summary.passed; break;
        case runner::Verdict::Fail: ++run.summary.failed; break;
        case runner::Verdict::Error: ++run.summary.errors; break;
        case runner::Verdict::Skip: ++run.summary.skipped; break;
        }
        run.summary.duration += step.duration;
        auto messages = step.verdict == runner::Verdict::Skip
                            ? std::vector<std::pair<history::HistoryRecord, std::string>>{}
                            : Exchange(step);
        run.steps.emplace_back(std::move(messages), std::move(step));
    }
    run.summary.bailed = bailed;
    run.summary.exit = run.summary.errors ? 5 : run.summary.failed ? 10 : 0;
    return run;
}

inline void Play(runner::IRunObserver& observer, const SampleRun& run) {
    observer.RunStarting(run.plans);
    std::size_t next = 0;
    for (const runner::PlanRunInfo& plan : run.plans) {
        observer.PlanStarted(plan);
        for (std::size_t i = 0; i < plan.steps; ++i, ++next) {
            const auto& [messages, result] = run.steps[next];
            observer.StepStarted(plan, result.index, result.step);
            for (const auto& [record, text] : messages) observer.Message(record, text);
            observer.StepFinished(result);
        }
        observer.PlanFinished(plan);
    }
    observer.RunFinished(run.summary);
}

// Every kind of trouble a device can put in a reply: control bytes, a CDATA end, bytes that are
// not UTF-8, a NUL, a surrogate's encoding, a code point XML cannot hold, an ANSI escape.
inline std::string HostileReply() {
    return std::string(
               "HTTP/1.1 500 Oops\r\nX-Bad: \x01\x02\x1b[31m\r\n\r\n<a><![CDATA[x]]>]]></a>") +
           std::string(1, '\0') + "\xff\xfe\xc3(" + "\xed\xa0\x80" + "\xef\xbf\xbe" +
           "<tail & \"quote\">\x7f";
}

}  // namespace report_test
