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

struct LengthHeader {
    bool present = false;
    bool valid = true;
    unsigned long long value = 0;
    std::string text;  // the offending value, for the note
};

// Reads every Content-Length line of the header h[0, n). Differing repeats are invalid.
LengthHeader ReadContentLength(const char* h, std::size_t n) {
    LengthHeader out;
    const char* end = h + n;
    const char* line = static_cast<const char*>(std::memchr(h, '\n', n));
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
            if (EqualsNoCase(line, nameEnd - line, "content-length")) {
                const char* v = colon + 1;
                const char* ve = e;
                while (v < ve && IsBlank(*v)) ++v;
                while (ve > v && IsBlank(ve[-1])) --ve;
                unsigned long long value = 0;
                bool ok = v < ve && ve - v <= 19;  // 19 digits cannot overflow 64 bits
                for (const char* c = v; ok && c < ve; ++c) {
                    ok = *c >= '0' && *c <= '9';
                    value = value * 10 + static_cast<unsigned>(*c - '0');
                }
                if (!ok || (out.present && out.value != value)) {
                    out.valid = false;
                    out.text.assign(v, std::min<std::size_t>(ve - v, 40));
                    return out;
                }
                out.present = true;
                out.value = value;
            }
        }
        line = lineEnd + 1;
    }
    return out;
}

}  // namespace

CMessageFramer::CMessageFramer(std::size_t maxMessageBytes) : m_cap(maxMessageBytes) {}

std::size_t CMessageFramer::Pending() const { return m_buf.size(); }

void CMessageFramer::Reset() {
    m_buf = std::string();
    m_state = State::LineStart;
    m_scan = m_need = m_bodyOffset = m_contentLength = 0;
    m_discardLeft = 0;
    m_skipped = 0;
    m_kind = FramedMessage::Reply;
}

void CMessageFramer::Feed(const char* data, std::size_t length, std::vector<FramerEvent>& out) {
    Run(data, data + length, out);
    FlushSkipped(out);
}

void CMessageFramer::Run(const char* p, const char* end, std::vector<FramerEvent>& out) {
    while (p < end) {
        switch (m_state) {
        case State::LineStart: p = OnLineStart(p, end, out); break;
        case State::SkipLine: p = OnSkipLine(p, end); break;
        case State::Header: p = OnHeader(p, end, out); break;
        case State::Body: p = OnBody(p, end, out); break;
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
    case LineKind::NeedMore:
        m_buf.append(p, end);
        return end;
    case LineKind::Start:
        FlushSkipped(out);
        m_buf.append(p, n - held);
        m_kind = s[0] == 'P' ? FramedMessage::Pushed : FramedMessage::Reply;
        m_scan = 0;
        m_state = State::Header;
        return p + (n - held);
    case LineKind::Blank:
        m_buf.clear();
        return p + (c.consumed - held);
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

const char* CMessageFramer::OnHeader(const char* p, const char* end, std::vector<FramerEvent>& out) {
    const std::size_t avail = end - p;
    if (m_buf.empty()) {
        // The message begins in this feed: look for its header end in place.
        std::size_t scan = 0;
        const std::size_t he = FindHeaderEnd(p, std::min(avail, kMaxHeaderBytes), scan);
        if (he == kNone) {
            if (avail >= kMaxHeaderBytes) {
                RejectHeader(kMaxHeaderBytes, out);
                m_skipped += 1;  // resync after the first byte of the false start
                m_state = State::SkipLine;
                return p + 1;
            }
            m_buf.assign(p, end);
            m_scan = scan;
            return end;
        }
        const std::size_t need = BeginBody(p, he, out);
        if (need == kNone) return p + he;  // rejected: carry on right after its header
        if (avail >= need) {
            EmitMessage(std::string(p, need), out);
            return p + need;
        }
        m_buf.reserve(need);
        m_buf.assign(p, end);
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
            RejectHeader(m_buf.size(), out);
            std::string held = std::move(m_buf);
            m_buf = std::string();
            m_skipped += 1;
            m_state = State::SkipLine;
            Run(held.data() + 1, held.data() + held.size(), out);
        }
        return p;
    }
    // Everything past the header end came from this step's copy, so it can be handed back.
    const std::size_t need = BeginBody(m_buf.data(), he, out);
    if (need == kNone) {
        p -= m_buf.size() - he;
        m_buf = std::string();
        return p;
    }
    if (m_buf.size() >= need) {
        p -= m_buf.size() - need;
        m_buf.resize(need);
        EmitMessage(std::move(m_buf), out);
        return p;
    }
    m_buf.reserve(need);
    m_state = State::Body;
    return p;
}

std::size_t CMessageFramer::BeginBody(const char* header, std::size_t headerEnd,
                                      std::vector<FramerEvent>& out) {
    const LengthHeader length = ReadContentLength(header, headerEnd);
    if (!length.valid) {
        Reject("bad Content-Length \"" + length.text + "\"", headerEnd, out);
        m_state = State::LineStart;  // the body's length is unknown: look for the next start line
        return kNone;
    }
    const unsigned long long total = headerEnd + length.value;
    if (total > m_cap) {
        Reject("Content-Length " + std::to_string(length.value) + " makes it " +
                   std::to_string(total) + " bytes, over the limit of " + std::to_string(m_cap),
               headerEnd, out);
        if (length.value <= kMaxSkipBytes) {
            m_discardLeft = length.value;
            m_state = m_discardLeft > 0 ? State::Discard : State::LineStart;
        } else {
            m_state = State::LineStart;
        }
        return kNone;
    }
    m_bodyOffset = headerEnd;
    m_contentLength = static_cast<std::size_t>(length.value);
    m_need = static_cast<std::size_t>(total);
    return m_need;
}

const char* CMessageFramer::OnBody(const char* p, const char* end, std::vector<FramerEvent>& out) {
    const std::size_t take = std::min<std::size_t>(end - p, m_need - m_buf.size());
    m_buf.append(p, take);
    if (m_buf.size() == m_need) EmitMessage(std::move(m_buf), out);
    return p + take;
}

void CMessageFramer::EmitMessage(std::string&& bytes, std::vector<FramerEvent>& out) {
    FramerEvent ev;
    ev.type = FramerEvent::Message;
    ev.msg.kind = m_kind;
    ev.msg.bytes = std::move(bytes);
    ev.msg.bodyOffset = m_bodyOffset;
    ev.msg.contentLength = m_contentLength;
    ev.count = ev.msg.bytes.size();
    out.push_back(std::move(ev));
    m_buf = std::string();
    m_need = m_bodyOffset = m_contentLength = 0;
    m_state = State::LineStart;
}

void CMessageFramer::Reject(std::string why, std::size_t seen, std::vector<FramerEvent>& out) {
    FlushSkipped(out);
    FramerEvent ev;
    ev.type = FramerEvent::Rejected;
    ev.count = seen;
    ev.note = std::string("Dropped a ") +
              (m_kind == FramedMessage::Pushed ? "pushed POST" : "reply") + ": " + why + ".";
    out.push_back(std::move(ev));
}

void CMessageFramer::RejectHeader(std::size_t seen, std::vector<FramerEvent>& out) {
    Reject("its header did not end within " + std::to_string(kMaxHeaderBytes) + " bytes", seen,
           out);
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
