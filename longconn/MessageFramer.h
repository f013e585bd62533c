#pragma once
// Cuts the long connection's byte stream into HTTP messages, incrementally.
//
// A message is a start line ("POST " pushed by the device, "HTTP/" a reply), header lines, an
// empty line (CR LF or bare LF) and its body. The body is framed as HTTP frames it: none for a
// 1xx, 204 or 304 reply; chunks when the last coding of Transfer-Encoding is chunked; up to the
// close of the connection for any other Transfer-Encoding; exactly Content-Length bytes; and with
// neither header, up to the next line that starts a message, or the close. Feed takes whatever a
// read brought; every message comes out once, whole and in order, however the stream was split.
// Finish tells the framer that the stream has ended.
//
// Bytes that start no message are dropped up to the next line; empty lines between messages are
// dropped silently. A message with a bad length, a broken chunk, an endless header or a size over
// the cap is dropped with a note and framing carries on. No byte is scanned more than a few times,
// whatever arrives: a header dropped at its cap is not framed again from its second byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FramedMessage {
    enum Kind { Reply, Pushed } kind = Reply;  // "HTTP/..." reply or pushed "POST ..."
    enum Framing {
        Length,     // Content-Length bytes, or none
        Chunked,    // chunks; decoded holds the body without its chunk framing
        UntilNext,  // no length: up to the next start line, or the close
        UntilClose  // a coding other than chunked last: up to the close
    } framing = Length;
    std::string bytes;              // as received, start line to last body byte
    std::size_t bodyOffset = 0;     // where the body starts in bytes
    std::size_t contentLength = 0;  // body bytes as received: the rest of bytes
    std::string decoded;            // Chunked only
    // Where the first byte lies in the framer's stream (bytes fed since it was made or last
    // finished), so that a reader of the raw log can find the message without a copy of it.
    std::uint64_t streamOffset = 0;
    // The same place in the long connection's log file; kNoOffset when the log does not hold
    // every byte of this stream. Set by the connection, not the framer.
    static constexpr std::uint64_t kNoOffset = ~std::uint64_t{0};
    std::uint64_t logOffset = kNoOffset;
    // The body was not held (see CMessageFramer::SetHoldLimit): bytes ends at the header and the
    // body's contentLength bytes, as received, are only in the log; decoded is empty.
    bool bodyInLog = false;

    // Bytes of the whole message as received.
    std::uint64_t Size() const { return bodyInLog ? bodyOffset + contentLength : bytes.size(); }

    // The body as its sender meant it; the byte after it is always a NUL.
    std::string_view Body() const {
        if (framing == Chunked) return decoded;
        return std::string_view(bytes).substr(bodyOffset);
    }
};

struct FramerEvent {
    enum Type {
        Message,   // msg holds one complete message
        Skipped,   // bytes that began no message were dropped; note says how many
        Rejected,  // a message with a bad length or over the cap was dropped; note says why
    } type = Message;
    FramedMessage msg;
    std::string note;
    std::size_t count = 0;  // Skipped: bytes dropped; Rejected: bytes of the message dropped
};

class CMessageFramer {
public:
    static constexpr std::size_t kDefaultCap = std::size_t{64} * 1024 * 1024;
    // A header that has not ended after this many bytes is taken as garbage; so is a trailer.
    static constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
    // A chunk-size line, extensions included, longer than this is taken as garbage.
    static constexpr std::size_t kMaxChunkLineBytes = 4096;
    // A declared body up to this size is skipped when its message is rejected; a larger value is
    // taken as nonsense and framing looks for the next start line instead.
    static constexpr unsigned long long kMaxSkipBytes = 4ull * 1024 * 1024 * 1024;

    explicit CMessageFramer(std::size_t maxMessageBytes = kDefaultCap);

    // Appends data and moves every event it completes to out, in stream order.
    void Feed(const char* data, std::size_t length, std::vector<FramerEvent>& out);
    // The stream has ended: a message that runs until the close comes out, one cut short is
    // dropped with a note, and the framer is ready for a new stream.
    void Finish(std::vector<FramerEvent>& out);

    // Reading straight into the message, without Feed's copy: inside a body framed by its
    // length, BodyWindow gives where up to max of the body bytes still to come go (empty
    // elsewhere, and nothing is held for it), and BodyFilled says that n of them were put at the
    // start of that window, as Feed of those bytes would. Feed may still follow a BodyWindow.
    std::size_t BodyBytesLeft() const { return m_state == State::Body ? m_need - m_have : 0; }
    std::span<char> BodyWindow(std::size_t max);
    void BodyFilled(std::size_t n, std::vector<FramerEvent>& out);

    // A body that makes its message larger than limit is counted but not held (its reader keeps
    // it elsewhere, as a log does); BodyWindow then gives nothing. Framed by its length, that is
    // known from its header; framed otherwise, what was held goes once the limit is passed. 0
    // holds every body.
    void SetHoldLimit(std::size_t limit) { m_holdLimit = limit; }
    // A chunked body as received, put into decoded without its chunk framing; false when it is
    // not well framed.
    static bool DecodeChunks(std::string_view body, std::string& decoded);
    bool LeavingBodyOut() const { return m_state == State::Body && m_leaveOut; }

    // Bytes held for a message not yet complete.
    std::size_t Pending() const;
    // Forgets everything held; the next byte fed is position 0 of a new stream.
    void Reset();

private:
    enum class State { LineStart, SkipLine, Header, Body, Discard, UntilNext, UntilClose, Chunked };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    void Run(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnLineStart(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnSkipLine(const char* p, const char* end);
    const char* OnHeader(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnBody(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnUntilNext(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnUntilClose(const char* p, const char* end, std::vector<FramerEvent>& out);
    const char* OnChunked(const char* p, const char* end, std::vector<FramerEvent>& out);
    // The header ends at headerEnd: the message's total size when Content-Length frames it, none
    // otherwise (rejected, or another framing whose state is set).
    std::size_t BeginBody(const char* header, std::size_t headerEnd, std::vector<FramerEvent>& out);
    // A header that did not end within its cap in h[0, n): drops it up to the last line inside it
    // that may start a message, and returns where framing resumes.
    std::size_t DropEndlessHeader(const char* h, std::size_t n, std::vector<FramerEvent>& out);
    // A chunk line (size or trailer) is complete at the end of m_buf, stream position end.
    void OnChunkLine(std::uint64_t end, std::vector<FramerEvent>& out);
    // The message ends just before stream position end.
    void EmitMessage(std::string&& bytes, std::uint64_t end, std::vector<FramerEvent>& out);
    // Position in the stream of p, a byte of the data being run.
    std::uint64_t At(const char* p) const {
        return m_runBase + static_cast<std::uint64_t>(p - m_runData);
    }
    void Reject(const std::string& why, std::size_t seen, std::vector<FramerEvent>& out);
    // Drops the message held in m_buf; framing goes on at the next line start.
    void RejectHeld(const std::string& why, std::vector<FramerEvent>& out);
    void FlushSkipped(std::vector<FramerEvent>& out);
    // Body bytes [from, to) of a framing other than Length: held, or counted past the hold limit.
    void Keep(const char* from, const char* to);
    // Chunked, at a line's end: a message past the hold limit gives up the lines it held.
    void ShedLines();
    // Bytes of the current message so far, held or not.
    std::size_t Held() const { return m_buf.size() + m_outBytes; }

    std::string m_buf;      // start of the current message (or an undecided line start)
    std::string m_decoded;  // chunked body without its framing
    std::size_t m_cap;
    std::size_t m_holdLimit = 0;
    bool m_leaveOut = false;  // Body: the body is counted in m_have, not held in m_buf
    // Other framings left out: body bytes counted, not held; the last byte taken.
    std::size_t m_outBytes = 0;
    char m_lastByte = 0;
    State m_state = State::LineStart;
    std::size_t m_scan = 0;  // header search resumes here in m_buf
    std::size_t m_need = 0;  // total bytes of the current message once its header is known
    // Body: bytes of the message received; m_buf beyond them is room made for BodyWindow.
    std::size_t m_have = 0;
    std::size_t m_bodyOffset = 0;
    std::size_t m_contentLength = 0;
    FramedMessage::Framing m_framing = FramedMessage::Length;
    unsigned long long m_discardLeft = 0;  // body bytes of a rejected message still to drop
    std::size_t m_skipped = 0;             // garbage dropped and not yet reported
    FramedMessage::Kind m_kind = FramedMessage::Reply;
    // UntilNext: at a body line start whose first m_lineHeld bytes (the end of m_buf) may still
    // begin a start line.
    bool m_atLineStart = false;
    std::size_t m_lineHeld = 0;
    ChunkPart m_chunkPart = ChunkPart::Size;
    std::size_t m_chunkLeft = 0;  // Data: bytes of the chunk still to come
    std::size_t m_lineFrom = 0;   // Size / DataEnd / Trailer: where the line began in m_buf
    std::size_t m_trailerFrom = 0;
    // The data being run starts at stream position m_runBase; m_fed counts every byte fed.
    const char* m_runData = nullptr;
    std::uint64_t m_runBase = 0;
    std::uint64_t m_fed = 0;
};
