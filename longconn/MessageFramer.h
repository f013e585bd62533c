#pragma once
// Cuts the long connection's byte stream into HTTP messages, incrementally.
#include <cstddef>
#include <string>
#include <vector>

struct FramedMessage {
    enum Kind { Reply, Pushed } kind = Reply;  // "HTTP/..." reply or pushed "POST ..."
    std::string bytes;                          // the whole message, start line to last body byte
    std::size_t bodyOffset = 0;                 // where the body starts in bytes
    std::size_t contentLength = 0;              // body length (0 when no Content-Length)
};

struct FramerEvent {
    enum Type {
        Message,   // msg holds one complete message
        Skipped,   // bytes that began no message were dropped; note says how many
        Rejected,  // a message with a bad Content-Length or over the cap was dropped; note says why
    } type = Message;
    FramedMessage msg;
    std::string note;
};

class CMessageFramer {
public:
    static constexpr std::size_t kDefaultCap = 64u * 1024 * 1024;
    explicit CMessageFramer(std::size_t maxMessageBytes = kDefaultCap);

    // Appends data and moves every event it completes to out, in stream order.
    void Feed(const char* data, std::size_t length, std::vector<FramerEvent>& out);

    // Bytes held for a message not yet complete.
    std::size_t Pending() const;
    void Reset();

private:
    std::string m_buf;
    std::size_t m_cap;
    std::size_t m_scan = 0;       // progress of the header search in m_buf
    std::size_t m_need = 0;       // total bytes of the current message once its header is known
    std::size_t m_bodyOffset = 0;
    std::size_t m_contentLength = 0;
    bool m_haveHeader = false;
    bool m_discarding = false;    // dropping a rejected message's remaining body
    std::size_t m_discardLeft = 0;
    FramedMessage::Kind m_kind = FramedMessage::Reply;
};
