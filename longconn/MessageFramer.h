#pragma once
// Cuts the long connection's byte stream into HTTP messages, incrementally.
//
// A message is a start line ("POST " pushed by the device, "HTTP/" a reply), header lines, an
// empty line (CR LF or bare LF) and exactly Content-Length body bytes (none without the header).
// Feed takes whatever a read brought; every message comes out once, whole and in order, however
// the stream was split. Bytes that start no message are dropped up to the next line; empty lines
// between messages are dropped silently. A message with a bad Content-Length, an endless header or
// a size over the cap is dropped with a note and framing carries on.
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
    std::size_t count = 0;  // Skipped: bytes dropped; Rejected: bytes of the message seen so far
};

class CMessageFramer {
public:
    static constexpr std::size_t kDefaultCap = 64u * 1024 * 1024;
    // A header that has not ended after this many bytes is taken as garbage.
    static constexpr std::size_t kMaxHeaderBytes = 64u * 1024;
    // A declared body up to this size is skipped when its message is rejected; a larger value is
    // taken as nonsense and framing looks for the next start line instead.
    static constexpr unsigned long long kMaxSkipBytes = 4ull * 1024 * 1024 * 1024;

    explicit CMessageFramer(std::size_t maxMessageBytes = kDefaultCap);

    // Appends data and moves every event it completes to out, in stream order.
    void Feed(const char* data, std::size_t length, std::vector<FramerEvent>& out);

    // Bytes held for a message not yet complete.
    std::size_t Pending() const;
    void Reset();

private:
    enum class State { LineStart, SkipLine, Header, Body, Discard };

    void Run(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnLineStart(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnSkipLine(const char* p, const char* end);
    const char* OnHeader(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnBody(const char* p, const char* end, std::vector<FramerEvent>& out);
    // The header ends at headerEnd: the message's total size, or none when it was rejected.
    std::size_t BeginBody(const char* header, std::size_t headerEnd, std::vector<FramerEvent>& out);
    void EmitMessage(std::string&& bytes, std::vector<FramerEvent>& out);
    void Reject(std::string why, std::size_t seen, std::vector<FramerEvent>& out);
    void RejectHeader(std::size_t seen, std::vector<FramerEvent>& out);
    void FlushSkipped(std::vector<FramerEvent>& out);

    std::string m_buf;            // start of the current message (or an undecided line start)
    std::size_t m_cap;
    State m_state = State::LineStart;
    std::size_t m_scan = 0;       // header search resumes here in m_buf
    std::size_t m_need = 0;       // total bytes of the current message once its header is known
    std::size_t m_bodyOffset = 0;
    std::size_t m_contentLength = 0;
    unsigned long long m_discardLeft = 0;  // body bytes of a rejected message still to drop
    std::size_t m_skipped = 0;    // garbage dropped and not yet reported
    FramedMessage::Kind m_kind = FramedMessage::Reply;
};
