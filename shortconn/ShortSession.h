#pragma once
// The short connection's request state and its two sends, free of widgets so the window
// and the command line share it.
#include <optional>
#include <string>
#include <vector>

#include "ShortConnection.h"
#include "catalogue/Catalogue.h"
#include "request/RequestText.h"

struct ShortSendResult {
    ExchangeOutcome outcome = ExchangeOutcome::NoRequestLine;
    long status = 0;
    std::string note;             // ExchangeMessage of the exchange; empty for a whole reply
    std::string displayReply;     // ReplyToDisplay of the full reply (local set), for pane 1001;
                                  // a broken-off reply as far as it came, then the note's line
    std::string rawReply;         // the full reply as received (UTF-8), for the command line
    bool offerPair = false;       // enable 1009/1011/1010 and show pairRequestText
    std::string pairRequestText;  // local set, for pane 1009
    // The scheme of the reported exchange and the refused attempt without credentials before it.
    AuthScheme scheme = AuthScheme::Basic;
    std::vector<ExchangeAttempt> earlierAttempts;
    // When the request's head went out and its reply came back (the wire's times).
    std::optional<WireRecord::Clock::time_point> sentAt, repliedAt;
};

struct PairSendResult {
    ExchangeOutcome outcome = ExchangeOutcome::NoRequestLine;
    long status = 0;
    std::string note;      // as in ShortSendResult
    std::string rawReply;  // as received, for pane 1011
    AuthScheme scheme = AuthScheme::Basic;
    std::vector<ExchangeAttempt> earlierAttempts;
    std::optional<WireRecord::Clock::time_point> sentAt, repliedAt;  // as in ShortSendResult
};

// What a response pane shows after an exchange: the reply as shown, or, when the request went
// out and got no answer, the line saying so (the pane never falls back to its placeholder after
// a timeout). Empty when there is nothing to show.
std::string ResponsePaneText(ExchangeOutcome outcome, const std::string& shownReply,
                             const std::string& note);

// One send split for a caller that runs the exchange on another thread: Begin and Finish touch
// the session (on the caller's thread), the exchange in between touches only the plan.
struct ShortSendPlan {
    // ExchangeOutcome::NoInterface: nothing to exchange; Run and Finish report it.
    std::optional<ExchangeOutcome> refused;
    bool hadBody = false;
    CShortConnection connection;  // a copy, so the session may be read while it runs
    std::string requestUtf8;
    ExchangeResult Run() const {
        if (!refused) return connection.Exchange(requestUtf8);
        ExchangeResult result;
        result.outcome = *refused;
        return result;
    }
};

class CShortSession {
public:
    std::string m_strPath, m_strPairPath, m_strBody, m_strHost, m_strAuth;
    CShortConnection m_shortConn;

    // A click on list item `item` in the short kind; gives the request text (local set) for
    // pane 1008, or the refusal of an interface file too large to read (then no interface is
    // chosen; RequestFileMessage says why). user/password are in the local set. The caller
    // checks that an item is selected and clears and disables the paired panes.
    Result<std::string, RequestFileError> Click(const CCatalogue& catalogue,
                                                const std::string& item, const std::string& ip,
                                                const std::string& shortPort,
                                                const std::string& user,
                                                const std::string& password);

    // Whether user or password (local set) differ from those the last click recorded, which the
    // panes carry and the exchanges send; false before any click.
    bool CredentialsChanged(const std::string& user, const std::string& password) const {
        return !m_strAuth.empty() && (m_shortConn.user != user || m_shortConn.password != password);
    }

    // "Short connect send" after the caller locked the settings and closed the long
    // connection. requestLocal: pane 1008's text in the local set.
    ShortSendResult ShortSend(const CCatalogue& catalogue, const std::string& ip,
                              const std::string& shortPort, const std::string& requestLocal);

    // "Send": pairRequestLocal is pane 1009's text in the local set.
    PairSendResult PairSend(const std::string& pairRequestLocal);

    // ShortSend and PairSend in steps: Begin, plan.Run() anywhere, Finish with its result.
    ShortSendPlan BeginShortSend(const std::string& ip, const std::string& shortPort,
                                 const std::string& requestLocal);
    ShortSendResult FinishShortSend(const CCatalogue& catalogue, const ShortSendPlan& plan,
                                    ExchangeResult exchange);
    ShortSendPlan BeginPairSend(const std::string& pairRequestLocal) const;
    PairSendResult FinishPairSend(const ShortSendPlan& plan, ExchangeResult exchange);
};
