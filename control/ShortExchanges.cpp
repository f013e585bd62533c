#include "ShortExchanges.h"

#include <memory>

#include "control/HistoryRecorder.h"

CShortExchanges::CShortExchanges(const CCatalogue& catalogue, CHistoryRecorder& recorder,
                                 QObject* parent)
    : QObject(parent), m_catalogue(catalogue), m_recorder(recorder) {}

CShortExchanges::~CShortExchanges() {
    blockSignals(true);  // whoever listens may be going too
    Abandon();
}

bool CShortExchanges::StartShortSend(const std::string& ip, const std::string& shortPort,
                                     const std::string& requestLocal, const std::string& password) {
    if (m_busy) return false;
    auto plan =
        std::make_shared<ShortSendPlan>(m_short.BeginShortSend(ip, shortPort, requestLocal));
    if (plan->refused) return false;
    m_password = password;
    plan->connection.cancel = &m_runner.CancelFlag();
    Start([this, plan](unsigned serial) {
        auto exchange = std::make_shared<ExchangeResult>(plan->Run());
        Finish(serial, [this, plan, exchange] { OnShortSendDone(*plan, std::move(*exchange)); });
    });
    return true;
}

void CShortExchanges::OnShortSendDone(const ShortSendPlan& plan, ExchangeResult exchange) {
    Record(history::Kind::Request, plan.requestUtf8, exchange);
    const ShortSendResult result = m_short.FinishShortSend(m_catalogue, plan, std::move(exchange));
    if (result.outcome == ExchangeOutcome::Cancelled)
        emit shortSendCancelled();
    else
        emit shortSendFinished(result);
}

bool CShortExchanges::StartPairSend(const std::string& pairRequestLocal,
                                    const std::string& password) {
    if (m_busy || m_short.m_strPairPath.empty()) return false;
    auto plan = std::make_shared<ShortSendPlan>(m_short.BeginPairSend(pairRequestLocal));
    m_password = password;
    plan->connection.cancel = &m_runner.CancelFlag();
    Start([this, plan](unsigned serial) {
        auto exchange = std::make_shared<ExchangeResult>(plan->Run());
        Finish(serial, [this, plan, exchange] { OnPairSendDone(*plan, std::move(*exchange)); });
    });
    return true;
}

void CShortExchanges::OnPairSendDone(const ShortSendPlan& plan, ExchangeResult exchange) {
    Record(history::Kind::PairRequest, plan.requestUtf8, exchange);
    const PairSendResult result = m_short.FinishPairSend(plan, std::move(exchange));
    if (result.outcome == ExchangeOutcome::Cancelled)
        emit pairSendCancelled();
    else
        emit pairSendFinished(result);
}

void CShortExchanges::Start(std::function<void(unsigned)> job) {
    // Numbered here, on the owner's thread: the worker must not read the counter it changes.
    const unsigned serial = ++m_serial;
    SetBusy(true);
    m_runner.Start([job = std::move(job), serial] { job(serial); });
}

void CShortExchanges::Finish(unsigned serial, std::function<void()> done) {
    // Runs on the worker: it hands the end over and never waits for the owner's thread.
    QMetaObject::invokeMethod(
        this,
        [this, serial, done = std::move(done)] {
            if (serial != m_serial || !m_busy) return;  // abandoned meanwhile
            m_runner.Join();
            SetBusy(false);
            done();
        },
        Qt::QueuedConnection);
}

void CShortExchanges::Cancel() {
    // The job ends soon and reports Cancelled through its usual way back.
    if (m_busy) m_runner.Cancel();
}

void CShortExchanges::Abandon() {
    if (!m_busy) return;
    ++m_serial;
    m_runner.Cancel();
    m_runner.Join();
    SetBusy(false);
}

void CShortExchanges::SetBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    emit busyChanged(busy);
}

void CShortExchanges::Record(history::Kind kind, const std::string& requestUtf8,
                             const ExchangeResult& exchange) {
    if (!RequestWentOut(exchange.outcome)) return;
    m_recorder.MaskPassword(m_password);
    const history::Kind replyKind =
        kind == history::Kind::PairRequest ? history::Kind::PairReply : history::Kind::Reply;
    // Each attempt's request as it went out, stamped when it left; an attempt that sent nothing
    // (a refused handshake, a cancel before the connection) has no row.
    auto attempt = [&](const WireRecord& wire, const std::string& reply) {
        if (wire.Sent())
            m_recorder.Sent(history::Connection::Short, kind, wire.bytes, wire.sentAt,
                            wire.sentBytes);
        else if (!reply.empty())  // a reply came, so something went: the pane's text
            m_recorder.Sent(history::Connection::Short, kind, requestUtf8);
        if (reply.empty()) return;
        std::optional<std::chrono::milliseconds> latency;
        if (wire.sentAt && wire.repliedAt)
            latency = std::chrono::duration_cast<std::chrono::milliseconds>(*wire.repliedAt -
                                                                            *wire.sentAt);
        m_recorder.ShortReply(replyKind, reply, wire.repliedAt, latency);
    };
    // The refused attempt without credentials went out too: both attempts are kept.
    for (const ExchangeAttempt& earlier : exchange.earlierAttempts)
        attempt(earlier.wire, earlier.fullReply);
    attempt(exchange.wire, exchange.fullReply);
    // How it ended when not with a whole reply: a timeout, a cancel, a refused handshake.
    const std::string ended = ExchangeMessage(exchange);
    if (!ended.empty()) m_recorder.Happened(history::Connection::Short, ended);
}
