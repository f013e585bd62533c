#pragma once
// One observer that tells several: the command line hands the run this, holding the reports it
// was asked for. Observers are told in the order they were added.
#include <memory>
#include <vector>

#include "runner/StepResult.h"

namespace report {

class CFanOut : public runner::IRunObserver {
public:
    // Not owned: it must outlive the run.
    void Add(runner::IRunObserver& observer) { m_observers.push_back(&observer); }
    // Owned: kept as long as this fan-out.
    void Add(std::unique_ptr<runner::IRunObserver> observer);

    void RunStarting(const std::vector<runner::PlanRunInfo>& plans) override;
    void PlanStarted(const runner::PlanRunInfo& plan) override;
    void StepStarted(const runner::PlanRunInfo& plan, int index, const std::string& step) override;
    void Message(const history::HistoryRecord& record, const std::string& text) override;
    void StepFinished(const runner::StepResult& result) override;
    void PlanFinished(const runner::PlanRunInfo& plan) override;
    void RunFinished(const runner::RunSummary& summary) override;

private:
    std::vector<std::unique_ptr<runner::IRunObserver>> m_owned;
    std::vector<runner::IRunObserver*> m_observers;
};

}  // namespace report
