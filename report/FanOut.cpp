/*
 * Forwards each observer event to every added observer, in the order they were added. m_observers
 * holds the call order for borrowed and owned observers alike; m_owned only keeps the owned ones
 * alive.
 */
#include "report/FanOut.h"

namespace report {

void CFanOut::Add(std::unique_ptr<runner::IRunObserver> observer) {
    // A null observer is ignored, so it is neither called nor kept.
    if (!observer) return;
    // The raw pointer is taken before the move, because observer is empty afterwards.
    m_observers.push_back(observer.get());
    m_owned.push_back(std::move(observer));
}

void CFanOut::RunStarting(const std::vector<runner::PlanRunInfo>& plans) {
    for (runner::IRunObserver* o : m_observers) o->RunStarting(plans);
}

void CFanOut::PlanStarted(const runner::PlanRunInfo& plan) {
    for (runner::IRunObserver* o : m_observers) o->PlanStarted(plan);
}

void CFanOut::StepStarted(const runner::PlanRunInfo& plan, int index, const std::string& step) {
    for (runner::IRunObserver* o : m_observers) o->StepStarted(plan, index, step);
}

void CFanOut::Message(const history::HistoryRecord& record, const std::string& text) {
    for (runner::IRunObserver* o : m_observers) o->Message(record, text);
}

void CFanOut::StepFinished(const runner::StepResult& result) {
    for (runner::IRunObserver* o : m_observers) o->StepFinished(result);
}

void CFanOut::PlanFinished(const runner::PlanRunInfo& plan) {
    for (runner::IRunObserver* o : m_observers) o->PlanFinished(plan);
}

void CFanOut::RunFinished(const runner::RunSummary& summary) {
    for (runner::IRunObserver* o : m_observers) o->RunFinished(summary);
}

}  // namespace report
