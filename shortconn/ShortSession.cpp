#include "ShortSession.h"

#include "Charset.h"

namespace {

// A reply that broke off may end inside a UTF-8 sequence; the display conversion refuses
// invalid text whole, so the cut character is left out to show the rest.
std::string WithoutCutCharacter(const std::string& text) {
    std::size_t lead = text.size();
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (c >= 0xC0) lead = text.size() - back;
        break;
    }
    if (lead == text.size()) return text;
    const auto c = static_cast<unsigned char>(text[lead]);
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return text.size() - lead < need ? text.substr(0, lead) : text;
}

// Only Digest keeps the credentials off the shown request; Auto may still answer Basic.
ShownAuthorization ShownUnder(AuthScheme scheme) {
    return scheme == AuthScheme::Digest ? ShownAuthorization::DigestNote
                                        : ShownAuthorization::Basic;
}

}  // namespace

Result<std::string, RequestFileError> CShortSession::Click(
    const CCatalogue& catalogue, const std::string& item, const std::string& ip,
    const std::string& shortPort, const std::string& user, const std::string& password) {
    m_strPath = item;
    std::string body;
    bool channel = false;
    if (const API_INTERFACE* rec = catalogue.FindByName(m_strPath)) {
        auto read = catalogue.BodyOf(*rec);
        if (!read) {
            // Nothing is chosen, so a send cannot go out without the body the file holds.
            m_strPath.clear();
            m_strPairPath.clear();
            m_strBody.clear();
            return Fail(std::move(read).error());
        }
        m_strPairPath = rec->strPairName;
        body = std::move(read).value();
        channel = rec->bChannel;
    }

    m_strHost = HostFromAddress(ip, shortPort);
    // Growing text: credentials of any length are encoded whole.
    m_strAuth = BasicCredentials(user, password);
    m_shortConn.strAuth = m_strAuth;
    m_shortConn.user = user;
    m_shortConn.password = password;
    m_shortConn.strAddress = UrlHostOf(ip) + ":" + shortPort;
    m_shortConn.digestAsked = false;
    const ShownAuthorization shown = ShownUnder(m_shortConn.auth);

    if (channel) m_strPath += "/1";
    if (!body.empty()) {
        if (m_strPath == "PtzControl/1") m_strPath += "/Up";
        m_strBody = body;
        return FormatShortRequestHeader(m_strPath, m_strAuth, m_strHost, true, body.size(), shown) +
               body;
    }
    m_strBody.clear();
    return FormatShortRequestHeader(m_strPath, m_strAuth, m_strHost, false, 0, shown);
}

ShortSendResult CShortSession::ShortSend(const CCatalogue& catalogue, const std::string& ip,
                                         const std::string& shortPort,
                                         const std::string& requestLocal) {
    const ShortSendPlan plan = BeginShortSend(ip, shortPort, requestLocal);
    return FinishShortSend(catalogue, plan, plan.Run());
}

PairSendResult CShortSession::PairSend(const std::string& pairRequestLocal) {
    const ShortSendPlan plan = BeginPairSend(pairRequestLocal);
    return FinishPairSend(plan, plan.Run());
}

ShortSendPlan CShortSession::BeginShortSend(const std::string& ip, const std::string& shortPort,
                                            const std::string& requestLocal) {
    ShortSendPlan plan;
    const std::string address = UrlHostOf(ip) + ":" + shortPort;
    if (address != m_shortConn.strAddress) m_shortConn.digestAsked = false;  // another device
    m_shortConn.strAddress = address;
    if (m_strPath.empty()) {
        plan.refused = ExchangeOutcome::NoInterface;
        return plan;
    }
    plan.hadBody = !m_strBody.empty();
    plan.connection = m_shortConn;
    plan.requestUtf8 = AnsiToUtf8(requestLocal);
    return plan;
}

ShortSendResult CShortSession::FinishShortSend(const CCatalogue& catalogue,
                                               const ShortSendPlan& plan, ExchangeResult exchange) {
    ShortSendResult result;
    if (plan.refused) {
        result.outcome = *plan.refused;
        result.note = kMsgSelectInterface;
        return result;
    }
    // A text without a request line names no path: the chosen interface stays.
    if (exchange.path) m_strPath = *exchange.path;
    result.outcome = exchange.outcome;
    result.status = exchange.status;
    result.note = ExchangeMessage(exchange);
    result.scheme = exchange.scheme;
    result.earlierAttempts = std::move(exchange.earlierAttempts);
    result.sentAt = exchange.wire.sentAt;
    result.repliedAt = exchange.wire.repliedAt;
    // A request with a body never leads to a paired request.
    const bool ok = exchange.Ok() && !plan.hadBody;

    // The paired request goes to the same device: once it asked for Digest, answer at once.
    m_shortConn.digestAsked = exchange.scheme == AuthScheme::Digest && exchange.HasReply();

    if (result.outcome == ExchangeOutcome::BrokenOff ||
        result.outcome == ExchangeOutcome::StaleLoop) {
        result.displayReply = ReplyToDisplay(WithoutCutCharacter(exchange.fullReply));
        if (!result.displayReply.empty() && result.displayReply.back() != '\n')
            result.displayReply += "\r\n";
        result.displayReply += result.note;
    } else {
        result.displayReply = ReplyToDisplay(exchange.fullReply);
    }
    result.rawReply = std::move(exchange.fullReply);

    if (const API_INTERFACE* rec = catalogue.FindByPrefixOf(m_strPath)) {
        m_strPairPath = rec->strPairName;
        // A file grown too large since the click gives no body, as a missing one does.
        m_strBody = catalogue.BodyOf(*rec).value_or(std::string());
    }

    if (ok && !m_strPairPath.empty()) {
        result.offerPair = true;
        if (m_strPath.find("/1") != std::string::npos) m_strPairPath += "/1";
        // The length counts the reply as the device sent it, before conversion.
        result.pairRequestText =
            FormatShortRequestHeader(m_strPairPath, m_strAuth, m_strHost, true,
                                     exchange.bodyText.size(), ShownUnder(m_shortConn.auth)) +
            ReplyToDisplay(exchange.bodyText);
    }
    return result;
}

ShortSendPlan CShortSession::BeginPairSend(const std::string& pairRequestLocal) const {
    ShortSendPlan plan;
    if (m_strPairPath.empty()) {
        plan.refused = ExchangeOutcome::NoInterface;
        return plan;
    }
    plan.connection = m_shortConn;
    plan.requestUtf8 = AnsiToUtf8(pairRequestLocal);
    return plan;
}

PairSendResult CShortSession::FinishPairSend(const ShortSendPlan& plan, ExchangeResult exchange) {
    PairSendResult result;
    if (plan.refused) {
        result.outcome = *plan.refused;
        result.note = kMsgSelectInterface;
        return result;
    }
    if (exchange.path) m_strPairPath = *exchange.path;
    result.outcome = exchange.outcome;
    result.status = exchange.status;
    result.note = ExchangeMessage(exchange);
    result.rawReply = std::move(exchange.fullReply);
    result.scheme = exchange.scheme;
    result.earlierAttempts = std::move(exchange.earlierAttempts);
    result.sentAt = exchange.wire.sentAt;
    result.repliedAt = exchange.wire.repliedAt;
    return result;
}

std::string ResponsePaneText(ExchangeOutcome outcome, const std::string& shownReply,
                             const std::string& note) {
    if (!shownReply.empty()) return shownReply;
    if (outcome == ExchangeOutcome::NoReply) return note;
    return {};
}
