#pragma once
// One HTTP POST per exchange with Basic authorization (libcurl).
#include <string>

enum class ExchangeOutcome {
    NoRequestLine,  // no "HTTP/1" in the text: nothing sent, nothing shown
    BadUrl,         // the URL did not parse: nothing sent, nothing shown
    HostMismatch,   // Host line differs from the URL's host: "The host header fields error."
    SendFailed,     // not sent or no response: "Send fail, Please Check the IP/Username/Password/ShortPort !"
    Replied,        // a reply was read (any status)
};

extern const char* const kMsgHostHeaderError;   // "The host header fields error."
extern const char* const kMsgShortSendFail;     // "Send fail, Please Check the IP/Username/Password/ShortPort !"

// Host part of "http://" + ip + ":" + port as libcurl's URL parser gives it; the ip text as
// typed when the URL does not parse.
std::string HostFromAddress(const std::string& ip, const std::string& port);

class CShortConnection {
public:
    std::string strAuth;     // Base64 credentials
    std::string strAddress;  // ip ":" short port

    long connectTimeoutMs = 2000;
    long receiveTimeoutMs = 10000;  // whole exchange bound, so a silent device cannot hang us

    // requestUtf8: the pane's text in UTF-8. path is written as soon as it is taken from the
    // text; fullReply (headers with CR LF ends + body text) and bodyText (first 10240 body
    // bytes up to the first NUL) only when a reply was read. Returns true for status 200.
    bool Exchange(const std::string& requestUtf8, std::string& fullReply, std::string& bodyText,
                  std::string& path, ExchangeOutcome* outcome = nullptr, long* status = nullptr) const;
};
