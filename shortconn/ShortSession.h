#pragma once
// The short connection's request state and its two sends, free of widgets so the window
// and the command line share it.
#include <string>
#include <vector>

#include "ShortConnection.h"
#include "catalogue/Catalogue.h"
#include "request/RequestText.h"

extern const char* const kMsgSelectInterface;  // "Please select the interface!"

struct ClickResult {
    std::string requestText;  // local set, for pane 1008
    std::string refusal;      // the interface's file was not read (too large): show this instead
};

struct ShortSendResult {
    bool refusedNoInterface = false;  // show kMsgSelectInterface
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
};

struct PairSendResult {
    bool refusedNoInterface = false;
    ExchangeOutcome outcome = ExchangeOutcome::NoRequestLine;
    long status = 0;
    std::string note;      // as in ShortSendResult
    std::string rawReply;  // as received, for pane 1011
    AuthScheme scheme = AuthScheme::Basic;
    std::vector<ExchangeAttempt> earlierAttempts;
};

// One send split for a caller that runs the exchange on another thread: Begin and Finish touch
// the session (on the caller's thread), the exchange in between touches only the plan.
struct ShortSendPlan {
    bool refusedNoInterface = false;  // nothing to exchange: Finish reports it
    bool hadBody = false;
    CShortConnection connection;  // a copy, so the session may be read while it runs
    std::string requestUtf8;
    ExchangeResult Run() const { return connection.Exchange(requestUtf8); }
};

class CShortSession {
public:
    std::string m_strPath, m_strPairPath, m_strBody, m_strHost, m_strAuth;
    CShortConnection m_shortConn;

    // A click on list item `item` in the short kind; gives the request text (local set) for
    // pane 1008, or the refusal of an interface file too large to read (then no interface is
    // chosen). user/password are in the local set. The caller checks that an item is
    // selected and clears and disables the paired panes.
    ClickResult Click(const CCatalogue& catalogue, const std::string& item, const std::string& ip,
                      const std::string& shortPort, const std::string& user,
                      const std::string& password);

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
