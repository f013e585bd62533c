#include "ShortSession.h"

#include "Charset.h"

const char* const kMsgSelectInterface = "Please select the interface!";

std::string FormatShortRequestHeader(const std::string& path, const std::string& auth,
                                     const std::string& host, bool withLength, std::size_t length) {
    std::string text = "POST /" + path + " HTTP/1.1\r\nAuthorization: Basic " + auth +
                       "\r\nUser-Agent: DidUvoz\r\nHost: " + host + "\r\n";
    if (withLength) text += "Content-Length: " + std::to_string(length) + "\r\n";
    text += "\r\n";
    return text;
}

std::string CShortSession::Click(const CCatalogue& catalogue, const std::string& item,
                                 const std::string& ip, const std::string& shortPort,
                                 const std::string& user, const std::string& password) {
    m_strPath = item;
    std::string body;
    bool channel = false;
    if (const API_INTERFACE* rec = catalogue.FindByName(m_strPath)) {
        m_strPairPath = rec->strPairName;
        body = rec->strBody;
        channel = rec->bChannel;
    }

    m_strHost = HostFromAddress(ip, shortPort);
    // Growing text: credentials of any length are encoded whole.
    m_strAuth = EncodeBase64Text(m_base64, user + ":" + password);
    m_shortConn.strAuth = m_strAuth;
    m_shortConn.strAddress = ip + ":" + shortPort;

    if (channel) m_strPath += "/1";
    if (!body.empty()) {
        if (m_strPath == "PtzControl/1") m_strPath += "/Up";
        m_strBody = body;
        return FormatShortRequestHeader(m_strPath, m_strAuth, m_strHost, true, body.size()) + body;
    }
    m_strBody.clear();
    return FormatShortRequestHeader(m_strPath, m_strAuth, m_strHost, false, 0);
}

ShortSendResult CShortSession::ShortSend(const CCatalogue& catalogue, const std::string& ip,
                                         const std::string& shortPort,
                                         const std::string& requestLocal) {
    ShortSendResult result;
    m_shortConn.strAddress = ip + ":" + shortPort;
    if (m_strPath.empty()) {
        result.refusedNoInterface = true;
        return result;
    }

    const bool hadBody = !m_strBody.empty();
    std::string fullReply, bodyText;
    bool ok = m_shortConn.Exchange(AnsiToUtf8(requestLocal), fullReply, bodyText, m_strPath,
                                   &result.outcome, &result.status);
    // A request with a body never leads to a paired request.
    if (hadBody) ok = false;

    result.displayReply = ReplyToDisplay(fullReply);
    result.rawReply = std::move(fullReply);

    if (const API_INTERFACE* rec = catalogue.FindByPrefixOf(m_strPath)) {
        m_strPairPath = rec->strPairName;
        m_strBody = rec->strBody;
    }

    if (ok && !m_strPairPath.empty()) {
        result.offerPair = true;
        if (m_strPath.find("/1") != std::string::npos) m_strPairPath += "/1";
        // The length counts the reply as the device sent it, before conversion.
        result.pairRequestText =
            FormatShortRequestHeader(m_strPairPath, m_strAuth, m_strHost, true, bodyText.size()) +
            ReplyToDisplay(bodyText);
    }
    return result;
}

PairSendResult CShortSession::PairSend(const std::string& pairRequestLocal) {
    PairSendResult result;
    if (m_strPairPath.empty()) {
        result.refusedNoInterface = true;
        return result;
    }
    std::string bodyText;
    m_shortConn.Exchange(AnsiToUtf8(pairRequestLocal), result.rawReply, bodyText, m_strPairPath,
                         &result.outcome, &result.status);
    return result;
}
