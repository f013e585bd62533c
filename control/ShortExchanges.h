#pragma once
// The short connection's exchanges, free of widgets: each runs off the owner's thread, one at a
// time, numbered so that the end of an abandoned one is never reported; what went out and came
// back is recorded into the history; a short send that offers a pair leaves the session ready
// for the pair's send. Reports come as signals on the owner's thread.
#include <QObject>
#include <functional>
#include <string>

#include "control/ExchangeRunner.h"
#include "history/MessageHistory.h"
#include "shortconn/ShortSession.h"

class CCatalogue;
class CHistoryRecorder;

class CShortExchanges : public QObject {
    Q_OBJECT
public:
    // catalogue and recorder: not owned, outlive this object.
    CShortExchanges(const CCatalogue& catalogue, CHistoryRecorder& recorder,
                    QObject* parent = nullptr);
    ~CShortExchanges() override;  // Abandon

    CShortSession& Session() { return m_short; }
    const CShortSession& Session() const { return m_short; }

    // The short send of requestLocal (the request pane's text); false, and nothing started,
    // when no interface is chosen (kMsgSelectInterface). password: masked in the history.
    bool StartShortSend(const std::string& ip, const std::string& shortPort,
                        const std::string& requestLocal, const std::string& password);
    // The pair's send; false, and nothing started, when no pair is offered.
    bool StartPairSend(const std::string& pairRequestLocal, const std::string& password);

    bool IsBusy() const { return m_busy; }
    unsigned Serial() const { return m_serial; }  // of the newest exchange started or abandoned
    // The exchange ends soon and reports itself cancelled. Any exchange, none: nothing.
    void Cancel();
    // Cancels and waits for the exchange, which then reports nothing.
    void Abandon();

signals:
    void busyChanged(bool busy);
    void shortSendFinished(const ShortSendResult& result);
    void pairSendFinished(const PairSendResult& result);
    void shortSendCancelled();
    void pairSendCancelled();

private:
    void Start(std::function<void(unsigned serial)> job);
    // From the job: posts done to the owner's thread, where it runs unless the exchange numbered
    // serial was abandoned meanwhile.
    void Finish(unsigned serial, std::function<void()> done);
    void SetBusy(bool busy);
    void OnShortSendDone(const ShortSendPlan& plan, ExchangeResult exchange);
    void OnPairSendDone(const ShortSendPlan& plan, ExchangeResult exchange);
    // The request and reply of a short exchange into the history, when the request went out.
    void Record(history::Kind kind, const std::string& requestUtf8, const ExchangeResult& exchange);

    const CCatalogue& m_catalogue;
    CHistoryRecorder& m_recorder;
    CShortSession m_short;
    CExchangeRunner m_runner;
    bool m_busy = false;
    unsigned m_serial = 0;   // an end posted by an earlier serial is stale
    std::string m_password;  // of the exchange under way, masked when it is recorded
};
