#include "MessageFramer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A header arriving in pieces is copied in steps of this size, so that little beyond its end is
// copied before the end is known.
constexpr std::size_t kHeaderStep = 4096;

// Offset just past the empty line that ends the header in s[0, n), or kNone. scan is where the
// search resumes next time; nothing before it is looked at again.
std::size_t FindHeaderEnd(const char* s, std::size_t n, std::size_t& scan) {
    std::size_t i = scan;
    while (i < n) {
        const void* hit = std::memchr(s + i, '\n', n - i);
        if (!hit) break;
        const std::size_t q = static_cast<const char*>(hit) - s;
        if (q + 1 >= n) {
            scan = q;
            return kNone;
        }
        if (s[q + 1] == '\n') return q + 2;
        if (s[q + 1] == '\r') {
            if (q + 2 >= n) {
                scan = q;
                return kNone;
            }
            if (s[q + 2] == '\n') return q + 3;
        }
        i = q + 1;
    }
    scan = n;
    return kNone;
}

enum class LineKind { NeedMore, Start, Blank, NotStart };
struct LineClass {
    LineKind kind;
    std::size_t consumed;  // Blank / NotStart: bytes that belong to what was decided
};

// What a line beginning with s[0, n) is; n need not exceed 5.
LineClass ClassifyLineStart(const char* s, std::size_t n) {
    if (n == 0) return {LineKind::NeedMore, 0};
    if (s[0] == '\n') return {LineKind::Blank, 1};
    if (s[0] == '\r') {
        if (n < 2) return {LineKind::NeedMore, 0};
        if (s[1] == '\n') return {LineKind::Blank, 2};
        return {LineKind::NotStart, 2};
    }
    static const char kPost[] = "POST ";
    static const char kHttp[] = "HTTP/";
    bool post = true, http = true;
    const std::size_t m = std::min<std::size_t>(n, 5);
    for (std::size_t i = 0; i < m; ++i) {
        post = post && s[i] == kPost[i];
        http = http && s[i] == kHttp[i];
        if (!post && !http) return {LineKind::NotStart, i + 1};
    }
    return {m == 5 ? LineKind::Start : LineKind::NeedMore, 0};
}

// Whether a line whose first bytes are s[0, n) may start a message; an empty line may, as far as
// n bytes show. Only start lines count here: a blank line starts none.
bool MayStartMessage(const char* s, std::size_t n) {
    const std::size_t m = std::min<std::size_t>(n, 5);
    return std::memcmp(s, "POST ", m) == 0 || std::memcmp(s, "HTTP/", m) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(const char* s, std::size_t n, const char* lower) {
    if (std::strlen(lower) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

void Trim(const char*& b, const char*& e) {
    while (b < e && IsBlank(*b)) ++b;
    while (e > b && IsBlank(e[-1])) --e;
}

// What the header says about the body's length.
struct BodyFacts {
    bool noBody = false;  // a 1xx, 204 or 304 reply: ends at its empty line whatever it declares
    bool lengthPresent = false;
    bool lengthValid = true;
    unsigned long long length = 0;
    std::string lengthText;  // the offending value, for the note
    bool encodingPresent = false;
    bool chunked = false;  // chunked is the last coding of Transfer-Encoding
};

// The status of a reply's start line "HTTP/x.y SSS ...", or -1.
int ReadStatus(const char* line, const char* end) {
    const char* sp = static_cast<const char*>(std::memchr(line, ' ', end - line));
    if (!sp) return -1;
    const char* d = sp;
    while (d < end && IsBlank(*d)) ++d;
    if (end - d < 3) return -1;
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        if (d[i] < '0' || d[i] > '9') return -1;
        status = status * 10 + (d[i] - '0');
    }
    if (end - d > 3 && d[3] >= '0' && d[3] <= '9') return -1;
    return status;
}

// Reads the header h[0, n). Differing repeats of Content-Length are invalid; the codings of
// several Transfer-Encoding lines follow one another.
BodyFacts ReadBodyFacts(const char* h, std::size_t n, bool reply) {
    BodyFacts out;
    const char* end = h + n;
    const char* line = static_cast<const char*>(std::memchr(h, '\n', n));
    if (reply) {
        const int status = ReadStatus(h, line ? line : end);
        out.noBody = (status >= 100 && status < 200) || status == 204 || status == 304;
    }
    line = line ? line + 1 : end;  // past the start line
    while (line < end) {
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* lineEnd = nl ? nl : end;
        const char* e = lineEnd;
        if (e > line && e[-1] == '\r') --e;
        if (e == line) break;  // the empty line
        const char* colon = static_cast<const char*>(std::memchr(line, ':', e - line));
        if (colon) {
            const char* nameEnd = colon;
            while (nameEnd > line && IsBlank(nameEnd[-1])) --nameEnd;
            const char* v = colon + 1;
            const char* ve = e;
            Trim(v, ve);
            if (EqualsNoCase(line, nameEnd - line, "content-length") && out.lengthValid) {
                unsigned long long value = 0;
                bool ok = v < ve && ve - v <= 19;  // 19 digits cannot overflow 64 bits
                for (const char* c = v; ok && c < ve; ++c) {
                    ok = *c >= '0' && *c <= '9';
                    value = value * 10 + static_cast<unsigned>(*c - '0');
                }
                if (!ok || (out.lengthPresent && out.length != value)) {
                    out.lengthValid = false;
                    out.lengthText.assign(v, std::min<std::size_t>(ve - v, 40));
                } else {
                    out.lengthPresent = true;
                    out.length = value;
                }
            } else if (EqualsNoCase(line, nameEnd - line, "transfer-encoding")) {
                out.encodingPresent = true;
                // Only the last coding of the list decides; empty list elements do not count.
                for (const char* c = v; c < ve;) {
                    const char* comma = static_cast<const char*>(std::memchr(c, ',', ve - c));
                    const char* ce = comma ? comma : ve;
                    const char* cb = c;
                    Trim(cb, ce);
                    if (cb < ce) out.chunked = EqualsNoCase(cb, ce - cb, "chunked");
                    c = comma ? comma + 1 : ve;
                }
            }
        }
        line = lineEnd + 1;
    }
    return out;
}

// A chunk-size line s[0, n) without its line end: hex digits, then optional blanks and extensions.
bool ReadChunkSize(const char* s, std::size_t n, unsigned long long& size) {
    std::size_t i = 0;
    size = 0;
    for (; i < n; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (i == 15) return false;  // over 15 hex digits: far past any cap
        size = size * 16 + static_cast<unsigned>(digit);
    }
    if (i == 0) return false;
    while (i < n && IsBlank(s[i])) ++i;
    return i == n || s[i] == ';';
}

// The line at the end of s[0, n) without its LF and an optional CR before it.
std::size_t LineLength(const char* s, std::size_t n) {
    if (n > 0 && s[n - 1] == '\n') --n;
    if (n > 0 && s[n - 1] == '\r') --n;
    return n;
}

}  // namespace

CMessageFramer::CMessageFramer(std::size_t maxMessageBytes) : m_cap(maxMessageBytes) {}

std::size_t CMessageFramer::Pending() const {
    return m_state == State::Body && !m_leaveOut ? m_have : m_buf.size();
}

std::span<char> CMessageFramer::BodyWindow(std::size_t max) {
    if (m_leaveOut) return {};
    const std::size_t room = std::min(max, BodyBytesLeft());
    if (room == 0) return {};
    // The room stays made between calls, so each byte of it is cleared once, just before the
    // read that fills it; the whole body made at once would cost the memory a length promises
    // before a byte of it arrived.
    if (m_buf.size() < m_have + room) m_buf.resize(m_have + room);
    return {m_buf.data() + m_have, room};
}

void CMessageFramer::BodyFilled(std::size_t n, std::vector<FramerEvent>& out) {
    m_fed += n;
    m_have += n;
    if (m_have == m_need) {
        m_buf.resize(m_need);
        EmitMessage(std::move(m_buf), m_fed, out);
    }
}

void CMessageFramer::Reset() {
    m_buf = std::string();
    m_decoded = std::string();
    m_state = State::LineStart;
    m_scan = m_need = m_have = m_bodyOffset = m_contentLength = 0;
    m_framing = FramedMessage::Length;
    m_discardLeft = 0;
    m_leaveOut = false;
    m_outBytes = 0;
    m_skipped = 0;
    m_kind = FramedMessage::Reply;
    m_atLineStart = false;
    m_lineHeld = 0;
    m_chunkPart = ChunkPart::Size;
    m_chunkLeft = m_lineFrom = m_trailerFrom = 0;
    m_fed = 0;  // a new stream
}

void CMessageFramer::Feed(const char* data, std::size_t length, std::vector<FramerEvent>& out) {
    m_runData = data;
    m_runBase = m_fed;
    m_fed += length;
    Run(data, data + length, out);
    FlushSkipped(out);
}

void CMessageFramer::Finish(std::vector<FramerEvent>& out) {
    switch (m_state) {
    case State::LineStart: m_skipped += m_buf.size(); break;  // an undecided line start
    case State::SkipLine:
    case State::Discard: break;
    case State::Header: Reject("the connection ended inside its header", m_buf.size(), out); break;
    case State::Body:
        Reject("the connection ended after " + std::to_string(m_have - m_bodyOffset) + " of its " +
                   std::to_string(m_contentLength) + " body bytes",
               m_have, out);
        break;
    case State::Chunked: Reject("the connection ended inside its chunked body", Held(), out); break;
    case State::UntilNext:
    case State::UntilClose:
        // The close is what ends such a message. Undecided bytes held at a line start are body.
        if (Held() <= m_cap)
            EmitMessage(std::move(m_buf), m_fed, out);
        else
            Reject("it passed the limit of " + std::to_string(m_cap) + " bytes", Held(), out);
        break;
    }
    FlushSkipped(out);
    Reset();
}

void CMessageFramer::Run(const char* p, const char* end, std::vector<FramerEvent>& out) {
    while (p < end) {
        switch (m_state) {
        case State::LineStart: p = OnLineStart(p, end, out); break;
        case State::SkipLine: p = OnSkipLine(p, end); break;
        case State::Header: p = OnHeader(p, end, out); break;
        case State::Body: p = OnBody(p, end, out); break;
        case State::UntilNext: p = OnUntilNext(p, end, out); break;
        case State::UntilClose: p = OnUntilClose(p, end, out); break;
        case State::Chunked: p = OnChunked(p, end, out); break;
        case State::Discard: {
            const auto take = static_cast<std::size_t>(
                std::min<unsigned long long>(m_discardLeft, static_cast<std::size_t>(end - p)));
            p += take;
            m_discardLeft -= take;
            if (m_discardLeft == 0) m_state = State::LineStart;
            break;
        }
        }
    }
}

const char* CMessageFramer::OnLineStart(const char* p, const char* end,
                                        std::vector<FramerEvent>& out) {
    const std::size_t held = m_buf.size();
    char window[8];
    const char* s = p;
    std::size_t n = std::min<std::size_t>(end - p, 5);
    if (held > 0) {  // a line start split over feeds: at most 4 bytes held
        n = std::min<std::size_t>(end - p, 5 - held);
        std::memcpy(window, m_buf.data(), held);
        std::memcpy(window + held, p, n);
        s = window;
        n += held;
    }
    const LineClass c = ClassifyLineStart(s, n);
    switch (c.kind) {
    case LineKind::NeedMore: m_buf.append(p, end); return end;
    case LineKind::Start:
        FlushSkipped(out);
        m_buf.append(p, n - held);
        m_kind = s[0] == 'P' ? FramedMessage::Pushed : FramedMessage::Reply;
        m_scan = 0;
        m_state = State::Header;
        return p + (n - held);
    case LineKind::Blank: m_buf.clear(); return p + (c.consumed - held);
    case LineKind::NotStart:
        m_buf.clear();
        m_skipped += c.consumed;
        m_state = s[c.consumed - 1] == '\n' ? State::LineStart : State::SkipLine;
        return p + (c.consumed - held);
    }
    return end;
}

const char* CMessageFramer::OnSkipLine(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', end - p);
    const char* next = nl ? static_cast<const char*>(nl) + 1 : end;
    m_skipped += next - p;
    if (nl) m_state = State::LineStart;
    return next;
}

const char* CMessageFramer::OnHeader(const char* p, const char* end,
                                     std::vector<FramerEvent>& out) {
    const std::size_t avail = end - p;
    const auto inBody = [this] {
        return m_state == State::UntilNext || m_state == State::UntilClose ||
               m_state == State::Chunked;
    };
    if (m_buf.empty()) {
        // The message begins in this feed: look for its header end in place.
        std::size_t scan = 0;
        const std::size_t he = FindHeaderEnd(p, std::min(avail, kMaxHeaderBytes), scan);
        if (he == kNone) {
            if (avail >= kMaxHeaderBytes) return p + DropEndlessHeader(p, kMaxHeaderBytes, out);
            m_buf.assign(p, end);
            m_scan = scan;
            return end;
        }
        const std::size_t need = BeginBody(p, he, out);
        if (need == kNone) {  // rejected, or framed other than by its length
            if (inBody()) m_buf.assign(p, he);
            return p + he;
        }
        if (avail >= need) {
            EmitMessage(std::string(p, need), At(p + need), out);
            return p + need;
        }
        m_buf.reserve(need);
        m_buf.assign(p, end);
        m_have = m_buf.size();
        m_state = State::Body;
        return end;
    }

    // The header began in an earlier feed: copy in steps until its end shows.
    const std::size_t take =
        std::min({avail, kHeaderStep, kMaxHeaderBytes - std::min(kMaxHeaderBytes, m_buf.size())});
    m_buf.append(p, take);
    p += take;
    const std::size_t he = FindHeaderEnd(m_buf.data(), m_buf.size(), m_scan);
    if (he == kNone) {
        if (m_buf.size() >= kMaxHeaderBytes) {
            std::string held = std::move(m_buf);
            m_buf = std::string();
            const std::size_t resume = DropEndlessHeader(held.data(), held.size(), out);
            // Less than a header's cap is left, so this cannot come back here. The held bytes
            // end where this feed has got to.
            const char* const runData = m_runData;
            const std::uint64_t runBase = m_runBase;
            m_runBase = At(p) - held.size();
            m_runData = held.data();
            Run(held.data() + resume, held.data() + held.size(), out);
            m_runData = runData;
            m_runBase = runBase;
        }
        return p;
    }
    // Everything past the header end came from this step's copy, so it can be handed back.
    const std::size_t need = BeginBody(m_buf.data(), he, out);
    if (need == kNone) {
        p -= m_buf.size() - he;
        if (inBody())
            m_buf.resize(he);
        else
            m_buf = std::string();
        return p;
    }
    if (m_buf.size() >= need) {
        p -= m_buf.size() - need;
        m_buf.resize(need);
        EmitMessage(std::move(m_buf), At(p), out);
        return p;
    }
    m_have = m_buf.size();
    m_state = State::Body;
    if (m_holdLimit > 0 && need > m_holdLimit) {
        m_leaveOut = true;
        m_buf.resize(he);
        m_buf.shrink_to_fit();
    } else {
        m_buf.reserve(need);
    }
    return p;
}

std::size_t CMessageFramer::DropEndlessHeader(const char* h, std::size_t n,
                                              std::vector<FramerEvent>& out) {
    // Framing goes on at the last line start inside the header that may begin a message (a real
    // message that began there may end just past the cap), else at the cap. The next header is
    // then at least that much further on, so no byte is looked at by more than two headers.
    std::size_t resume = n;
    bool lineStart = h[n - 1] == '\n';
    for (std::size_t e = n; !lineStart && e > 0;) {
        const void* nl = memrchr(h, '\n', e);
        if (!nl) break;
        const std::size_t q = static_cast<const char*>(nl) - h;
        if (MayStartMessage(h + q + 1, n - q - 1)) {
            resume = q + 1;
            lineStart = true;
        }
        e = q;
    }
    Reject("its header did not end within " + std::to_string(kMaxHeaderBytes) + " bytes", resume,
           out);
    m_state = lineStart ? State::LineStart : State::SkipLine;
    return resume;
}

std::size_t CMessageFramer::BeginBody(const char* header, std::size_t headerEnd,
                                      std::vector<FramerEvent>& out) {
    BodyFacts facts = ReadBodyFacts(header, headerEnd, m_kind == FramedMessage::Reply);
    m_bodyOffset = headerEnd;
    m_framing = FramedMessage::Length;
    if (facts.noBody) {  // framed as a length of 0, whatever the header declares
        facts = BodyFacts();
        facts.lengthPresent = true;
    }
    // Transfer-Encoding overrides Content-Length.
    if (facts.encodingPresent || (facts.lengthValid && !facts.lengthPresent)) {
        if (headerEnd > m_cap) {
            Reject("its header of " + std::to_string(headerEnd) + " bytes is over the limit of " +
                       std::to_string(m_cap),
                   headerEnd, out);
            m_state = State::LineStart;
            return kNone;
        }
        if (facts.chunked) {
            m_framing = FramedMessage::Chunked;
            m_state = State::Chunked;
            m_chunkPart = ChunkPart::Size;
            m_lineFrom = headerEnd;
            m_decoded = std::string();
        } else if (facts.encodingPresent) {
            m_framing = FramedMessage::UntilClose;
            m_state = State::UntilClose;
        } else {
            m_framing = FramedMessage::UntilNext;
            m_state = State::UntilNext;
            m_atLineStart = true;  // the body begins at a line start
            m_lineHeld = 0;
        }
        return kNone;
    }
    if (!facts.lengthValid) {
        Reject("bad Content-Length \"" + facts.lengthText + "\"", headerEnd, out);
        m_state = State::LineStart;  // the body's length is unknown: look for the next start line
        return kNone;
    }
    const unsigned long long total = headerEnd + facts.length;
    if (total > m_cap) {
        // A body that is skipped is dropped with its message: the note counts it.
        const bool skip = facts.length <= kMaxSkipBytes;
        Reject("Content-Length " + std::to_string(facts.length) + " makes it " +
                   std::to_string(total) + " bytes, over the limit of " + std::to_string(m_cap),
               skip ? static_cast<std::size_t>(total) : headerEnd, out);
        if (skip) {
            m_discardLeft = facts.length;
            m_state = m_discardLeft > 0 ? State::Discard : State::LineStart;
        } else {
            m_state = State::LineStart;
        }
        return kNone;
    }
    m_contentLength = static_cast<std::size_t>(facts.length);
    m_need = static_cast<std::size_t>(total);
    return m_need;
}

const char* CMessageFramer::OnBody(const char* p, const char* end, std::vector<FramerEvent>& out) {
    const std::size_t take = std::min<std::size_t>(end - p, m_need - m_have);
    if (!m_leaveOut) {
        m_buf.resize(m_have);  // room a BodyWindow made and nobody filled
        m_buf.append(p, take);
    }
    m_have += take;
    if (m_have == m_need) EmitMessage(std::move(m_buf), At(p + take), out);
    return p + take;
}

const char* CMessageFramer::OnUntilNext(const char* p, const char* end,
                                        std::vector<FramerEvent>& out) {
    // Body bytes are looked at in place and copied once, when it is known they belong here.
    const std::size_t room = m_cap > Held() ? m_cap - Held() : 0;
    const char* limit = p + std::min<std::size_t>(end - p, room);
    const char* cur = p;
    for (;;) {
        if (m_atLineStart) {
            // Bytes held from an earlier feed are the start of this line, so then cur == p.
            const std::size_t held = m_lineHeld;
            char window[8];
            const std::size_t n = std::min<std::size_t>(end - cur, 5 - held);
            std::memcpy(window, m_buf.data() + m_buf.size() - held, held);
            std::memcpy(window + held, cur, n);
            if (!MayStartMessage(window, held + n)) {
                if (m_leaveOut) {  // body after all: counted like the rest
                    m_outBytes += held;
                    m_buf.resize(m_buf.size() - held);
                }
                m_atLineStart = false;
                m_lineHeld = 0;
            } else if (held + n < 5) {  // the feed ends before the line is decided
                Keep(p, cur);           // nothing is held before cur when held > 0
                m_buf.append(cur, end);
                m_lineHeld = held + n;
                return end;
            } else {
                Keep(p, cur);
                std::string next = m_buf.substr(m_buf.size() - held);
                m_buf.resize(m_buf.size() - held);
                m_atLineStart = false;
                m_lineHeld = 0;
                // The held bytes came before cur, at its line start.
                EmitMessage(std::move(m_buf), At(cur) - held, out);
                m_buf = std::move(next);  // the next message's first bytes, for OnLineStart
                return cur;
            }
        }
        const void* nl = std::memchr(cur, '\n', limit - cur);
        if (!nl) {
            cur = limit;
            break;
        }
        cur = static_cast<const char*>(nl) + 1;
        m_atLineStart = true;
        if (cur == end) break;
    }
    Keep(p, cur);
    if (cur < end) {  // a body byte past the cap
        if (Held() > m_cap) {
            // Bytes held at a line start went past the cap: they are dropped as garbage.
            const std::size_t over = Held() - m_cap;
            m_buf.resize(m_buf.size() - over);
            RejectHeld("it passed the limit of " + std::to_string(m_cap) + " bytes", out);
            m_skipped += over;
        } else {
            RejectHeld("it passed the limit of " + std::to_string(m_cap) + " bytes", out);
        }
        m_atLineStart = false;
        m_lineHeld = 0;
        m_state = State::SkipLine;  // the byte at cur is inside a line
    }
    return cur;
}

const char* CMessageFramer::OnUntilClose(const char* p, const char* end,
                                         std::vector<FramerEvent>& out) {
    const std::size_t room = m_cap - Held();
    const std::size_t take = std::min<std::size_t>(end - p, room);
    Keep(p, p + take);
    if (take < static_cast<std::size_t>(end - p))
        RejectHeld("it passed the limit of " + std::to_string(m_cap) + " bytes", out);
    return p + take;
}

const char* CMessageFramer::OnChunked(const char* p, const char* end,
                                      std::vector<FramerEvent>& out) {
    const std::string tooBig = "it passed the limit of " + std::to_string(m_cap) + " bytes";
    switch (m_chunkPart) {
    case ChunkPart::Size:
    case ChunkPart::Trailer: {
        // A line: copied up to its end, within the line's cap and the message's.
        const bool sizeLine = m_chunkPart == ChunkPart::Size;
        const std::size_t lineCap = sizeLine ? kMaxChunkLineBytes : kMaxHeaderBytes;
        const std::size_t used = m_buf.size() - (sizeLine ? m_lineFrom : m_trailerFrom);
        const std::size_t lineRoom = lineCap - used;
        const std::size_t capRoom = m_cap - Held();
        const std::size_t look = std::min<std::size_t>(end - p, std::min(lineRoom, capRoom));
        const void* nl = std::memchr(p, '\n', look);
        if (!nl) {
            m_buf.append(p, look);
            if (look < static_cast<std::size_t>(end - p)) {
                if (capRoom <= lineRoom)
                    RejectHeld(tooBig, out);
                else
                    RejectHeld(sizeLine ? "a chunk-size line longer than " +
                                              std::to_string(kMaxChunkLineBytes) + " bytes"
                                        : "its trailer did not end within " +
                                              std::to_string(kMaxHeaderBytes) + " bytes",
                               out);
            }
            return p + look;
        }
        const char* next = static_cast<const char*>(nl) + 1;
        m_buf.append(p, next);
        OnChunkLine(At(next), out);
        if (sizeLine && m_state == State::Chunked) ShedLines();
        return next;
    }
    case ChunkPart::Data: {
        const std::size_t take = std::min<std::size_t>(end - p, m_chunkLeft);
        Keep(p, p + take);
        if (!m_leaveOut) m_decoded.append(p, take);
        m_chunkLeft -= take;
        if (m_chunkLeft == 0) {
            m_chunkPart = ChunkPart::DataEnd;
            m_lineFrom = m_buf.size();
        }
        return p + take;
    }
    case ChunkPart::DataEnd: {
        // CR LF or a bare LF after the chunk's data.
        const bool afterCr = m_buf.size() > m_lineFrom;
        const bool fits = Held() < m_cap;
        if (fits && (*p == '\n' || (*p == '\r' && !afterCr))) {
            m_buf.push_back(*p);
            if (*p == '\n') {
                m_chunkPart = ChunkPart::Size;
                m_lineFrom = m_buf.size();
                ShedLines();
            }
            return p + 1;
        }
        RejectHeld(fits ? "a chunk's data is not followed by a line end" : tooBig, out);
        return p;
    }
    }
    return end;
}

void CMessageFramer::OnChunkLine(std::uint64_t end, std::vector<FramerEvent>& out) {
    const char* line = m_buf.data() + m_lineFrom;
    const std::size_t length = LineLength(line, m_buf.size() - m_lineFrom);
    if (m_chunkPart == ChunkPart::Trailer) {
        if (length == 0) {
            EmitMessage(std::move(m_buf), end, out);
            return;
        }
        m_lineFrom = m_buf.size();
        return;
    }
    unsigned long long size = 0;
    if (!ReadChunkSize(line, length, size)) {
        const std::string shown(line, std::min<std::size_t>(length, 40));
        RejectHeld("bad chunk size \"" + shown + "\"", out);
        return;
    }
    if (Held() + size > m_cap) {
        RejectHeld("a chunk of " + std::to_string(size) + " bytes takes it over the limit of " +
                       std::to_string(m_cap) + " bytes",
                   out);
        return;
    }
    m_lineFrom = m_buf.size();
    if (size == 0) {
        m_chunkPart = ChunkPart::Trailer;
        m_trailerFrom = m_buf.size();
    } else {
        m_chunkPart = ChunkPart::Data;
        m_chunkLeft = static_cast<std::size_t>(size);
    }
}

void CMessageFramer::EmitMessage(std::string&& bytes, std::uint64_t end,
                                 std::vector<FramerEvent>& out) {
    FramerEvent ev;
    ev.type = FramerEvent::Message;
    ev.msg.kind = m_kind;
    ev.msg.framing = m_framing;
    if (m_leaveOut && m_framing != FramedMessage::Length) {
        m_outBytes += bytes.size() - m_bodyOffset;  // a trailer, or body bytes held at a line start
        bytes.resize(m_bodyOffset);
        m_contentLength = m_outBytes;
    }
    ev.msg.bytes = std::move(bytes);
    ev.msg.bodyOffset = m_bodyOffset;
    ev.msg.bodyInLog = m_leaveOut;
    ev.msg.contentLength = m_leaveOut ? m_contentLength : ev.msg.bytes.size() - m_bodyOffset;
    ev.msg.streamOffset = end - ev.msg.Size();
    if (m_framing == FramedMessage::Chunked) ev.msg.decoded = std::move(m_decoded);
    ev.count = static_cast<std::size_t>(ev.msg.Size());
    m_leaveOut = false;
    m_outBytes = 0;
    out.push_back(std::move(ev));
    m_buf = std::string();
    m_decoded = std::string();
    m_need = m_have = m_bodyOffset = m_contentLength = 0;
    m_framing = FramedMessage::Length;
    m_state = State::LineStart;
}

void CMessageFramer::Reject(const std::string& why, std::size_t seen,
                            std::vector<FramerEvent>& out) {
    FlushSkipped(out);
    FramerEvent ev;
    ev.type = FramerEvent::Rejected;
    ev.count = seen;
    ev.note = std::string("Dropped a ") +
              (m_kind == FramedMessage::Pushed ? "pushed POST" : "reply") + ": " + why + ".";
    out.push_back(std::move(ev));
}

void CMessageFramer::RejectHeld(const std::string& why, std::vector<FramerEvent>& out) {
    // Left out, the last byte taken may not be in m_buf.
    const bool lineStart = m_leaveOut && m_buf.size() <= m_bodyOffset
                               ? m_lastByte == '\n'
                               : !m_buf.empty() && m_buf.back() == '\n';
    Reject(why, Held(), out);
    m_leaveOut = false;
    m_outBytes = 0;
    m_buf = std::string();
    m_decoded = std::string();
    m_framing = FramedMessage::Length;
    m_state = lineStart ? State::LineStart : State::SkipLine;
}

void CMessageFramer::Keep(const char* from, const char* to) {
    if (from == to) return;
    const auto n = static_cast<std::size_t>(to - from);
    if (!m_leaveOut && m_holdLimit > 0 && Held() + n > m_holdLimit) {
        m_leaveOut = true;
        m_outBytes += m_buf.size() - m_bodyOffset;
        m_buf.resize(m_bodyOffset);
        m_buf.shrink_to_fit();
        m_decoded = std::string();
        if (m_framing == FramedMessage::Chunked) m_lineFrom = m_trailerFrom = m_buf.size();
    }
    m_lastByte = to[-1];
    if (m_leaveOut)
        m_outBytes += n;
    else
        m_buf.append(from, to);
}

void CMessageFramer::ShedLines() {
    if (!m_leaveOut && (m_holdLimit == 0 || Held() <= m_holdLimit)) return;
    if (!m_leaveOut) {
        m_leaveOut = true;
        m_decoded = std::string();
    }
    m_outBytes += m_buf.size() - m_bodyOffset;
    m_buf.resize(m_bodyOffset);
    if (m_buf.capacity() > m_bodyOffset + kMaxChunkLineBytes) m_buf.shrink_to_fit();
    m_lineFrom = m_trailerFrom = m_buf.size();
    m_lastByte = '\n';
}

bool CMessageFramer::DecodeChunks(std::string_view body, std::string& decoded) {
    decoded.clear();
    decoded.reserve(body.size());  // grown by appends, it could cost twice its size on the way
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = body.find('\n', at);
        if (nl == std::string_view::npos) return false;
        unsigned long long size = 0;
        if (!ReadChunkSize(body.data() + at, LineLength(body.data() + at, nl + 1 - at), size))
            return false;
        at = nl + 1;
        if (size == 0) return true;  // a trailer may follow; it is no part of the body
        if (size > body.size() - at) return false;
        decoded.append(body.data() + at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        if (at < body.size() && body[at] == '\r') ++at;
        if (at >= body.size() || body[at] != '\n') return false;
        ++at;
    }
}

void CMessageFramer::FlushSkipped(std::vector<FramerEvent>& out) {
    if (m_skipped == 0) return;
    FramerEvent ev;
    ev.type = FramerEvent::Skipped;
    ev.count = m_skipped;
    ev.note = "Dropped " + std::to_string(m_skipped) + " received bytes that began no message.";
    out.push_back(std::move(ev));
    m_skipped = 0;
}
