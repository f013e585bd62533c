/*
 * Keeps a history of messages as packed rows in memory, with repeated texts interned, and writes
 * request bytes to a spool file with credentials masked. AppendSpool masks a request's header and
 * body, opens the spool lazily (moving any previous run's spool aside), then appends and flushes
 * the bytes and returns their offset and length; Append stores a row that carries such a place,
 * and ReadBytes later reopens the log or spool file to read it back. Secrets, the spool and the
 * rows each have their own mutex. JsonLine and the start-line helpers turn rows and messages into
 * export fields.
 */
#include "MessageHistory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>

#include "common/TimeStamp.h"
#include "history/JsonLine.h"
#include "platform/Files.h"
#include "platform/OwnerOnlyFile.h"

namespace history {

namespace {

// Case-insensitive in ASCII only; names of different length never match.
bool NameIs(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsXmlBlank(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// Strips spaces, tabs, CR and LF from both ends.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Where the body begins: after the first empty line, as MaskCredentials finds the header's end.
std::size_t BodyStart(std::string_view message) {
    // Finds the first empty line, ended by "\n\n" or "\n\r\n", and returns the offset after it:
    // "GET / HTTP/1.1\r\nA: b\r\n\r\nX" gives the offset of 'X'. With no empty line it returns
    // npos.
    std::size_t at = message.find('\n');
    while (at != std::string_view::npos) {
        const std::size_t next = at + 1;
        if (next < message.size() && message[next] == '\n') return next + 1;
        // substr stops at the end, so a '\n' in the last byte yields a short view that does not
        // match.
        if (message.substr(next, 2) == "\r\n") return next + 2;
        at = message.find('\n', next);
    }
    return std::string_view::npos;
}

// The built-in ModifyPassword and any request the user composed to it, on any path depth.
bool ChangesPassword(std::string_view request) {
    // The path without its query, compared segment by segment: "/onvif/modifypassword?x=1"
    // matches.
    std::string path = StartLinePath(request);
    // Without a '?', find gives npos, and min keeps the whole path.
    path.resize(std::min(path.size(), path.find('?')));
    std::size_t at = 0;
    // Using <= visits a trailing empty segment too; the loop ends once at moves past the last
    // slash.
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.size(), path.find('/', at));
        if (NameIs(std::string_view(path).substr(at, slash - at), "ModifyPassword")) return true;
        at = slash + 1;
    }
    return false;
}

// Only whole-text equality counts, so a text that merely contains a secret is kept; empty secrets
// are skipped.
bool IsSecret(std::string_view text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets)
        if (!secret.empty() && text == secret) return true;
    return false;
}

// Each element's own text, plain or CDATA: replaced when it is a secret, or when passwordFields
// and the element is a password field.
std::string MaskElementTexts(std::string_view body, const std::vector<std::string>& secrets,
                             bool passwordFields) {
    // Scans start tags, takes each element's first text run (after leading blanks) or its CDATA
    // content, and replaces a chosen run with eight asterisks; copied marks how much of body has
    // already gone to out.
    constexpr std::string_view kCdata = "<![CDATA[";
    std::string out;
    out.reserve(body.size());
    std::size_t copied = 0;
    std::size_t scan = 0;
    while (true) {
        const std::size_t lt = body.find('<', scan);
        if (lt == std::string_view::npos || lt + 1 >= body.size()) break;
        scan = lt + 1;
        const char first = body[lt + 1];
        // Closing tags, processing instructions, comments or declarations, and a '<' followed by a
        // blank open no element.
        if (first == '/' || first == '?' || first == '!' || IsXmlBlank(first)) continue;
        std::size_t nameEnd = lt + 1;
        while (nameEnd < body.size() && !IsXmlBlank(body[nameEnd]) && body[nameEnd] != '>' &&
               body[nameEnd] != '/')
            ++nameEnd;
        const std::size_t gt = body.find('>', nameEnd);
        if (gt == std::string_view::npos) break;
        scan = gt + 1;
        // gt lies past lt, so gt - 1 is always a valid index.
        if (body[gt - 1] == '/') continue;  // an empty element
        std::string_view name = body.substr(lt + 1, nameEnd - lt - 1);
        // The namespace prefix is dropped, so "d:password" counts as "password".
        if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        std::size_t from = gt + 1;
        while (from < body.size() && IsXmlBlank(body[from])) ++from;
        std::size_t to = 0;
        // CDATA text ends at "]]>"; with no terminator the scan stops, and the rest is copied
        // unmasked below.
        if (body.substr(from, kCdata.size()) == kCdata) {
            from += kCdata.size();
            to = body.find("]]>", from);
            if (to == std::string_view::npos) break;
        } else {
            // Plain text runs to the next '<' or the end, with trailing blanks left outside:
            // "<password> abc </password>" becomes "<password> ******** </password>".
            to = std::min(body.size(), body.find('<', from));
            while (to > from && IsXmlBlank(body[to - 1])) --to;
        }
        const std::string_view text = body.substr(from, to - from);
        // The next tag search starts where this text ended.
        scan = to;
        if (Trimmed(text).empty()) continue;
        const bool field = NameIs(name, "password") || NameIs(name, "oldPassword");
        // Masked when a password-changing request holds a password field, or when the trimmed text
        // equals a known secret.
        if (!(passwordFields && field) && !IsSecret(Trimmed(text), secrets)) continue;
        // Copies what lies between the last replacement and this text, then the mask in its place.
        out.append(body.substr(copied, from - copied));
        out.append("********");
        copied = to;
    }
    out.append(body.substr(copied));
    return out;
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Request: return "request";
    case Kind::PairRequest: return "pair-request";
    case Kind::Reply: return "reply";
    case Kind::PairReply: return "pair-reply";
    case Kind::Pushed: return "pushed";
    case Kind::SmartEvent: return "smart-event";
    case Kind::Note: return "note";
    case Kind::Closed: return "closed";
    }
    // Reached only for values outside the listed kinds, which are named as notes.
    return "note";
}

const char* DirectionName(Direction direction) {
    return direction == Direction::Sent ? "sent" : "received";
}

const char* ConnectionName(Connection connection) {
    return connection == Connection::Short ? "short" : "long";
}

std::string IsoTimeStamp(std::chrono::system_clock::time_point when) {
    return LocalTimeStamp(when, true);
}

// Walks the request line by line and keeps each line ending. The first line is never treated as a
// header or as the header's end, and the first empty line after it hands the rest over unchanged.
// For Authorization and Proxy-Authorization, the name and scheme stay and everything after is
// replaced: "Authorization: Basic dXNlcjpw\r\n" becomes "Authorization: Basic ********\r\n".
std::string MaskCredentials(std::string_view request) {
    std::string out;
    out.reserve(request.size());
    std::size_t at = 0;
    while (at < request.size()) {
        const std::size_t nl = request.find('\n', at);
        const std::size_t lineEnd = nl == std::string_view::npos ? request.size() : nl + 1;
        std::string_view line = request.substr(at, lineEnd - at);
        std::string_view content = line;
        if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        const std::size_t colon = content.find(':');
        std::string_view name =
            colon == std::string_view::npos ? std::string_view() : content.substr(0, colon);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
        if (at > 0 && content.empty()) {  // the header ends: the body is left alone
            out.append(request.substr(at));
            return out;
        }
        if (at > 0 && (NameIs(name, "Authorization") || NameIs(name, "Proxy-Authorization"))) {
            std::size_t v = colon + 1;
            while (v < content.size() && IsBlank(content[v])) ++v;
            std::size_t schemeEnd = v;
            while (schemeEnd < content.size() && !IsBlank(content[schemeEnd])) ++schemeEnd;
            // A value that is only a token may itself be the secret: all of it goes.
            if (schemeEnd == content.size()) schemeEnd = v;
            out.append(content.substr(0, schemeEnd));
            out.append(schemeEnd > v ? " ********" : "********");
            // This is "\r\n", "\n" or empty.
            out.append(line.substr(content.size()));  // the line end as it was
        } else {
            out.append(line);
        }
        at = lineEnd;
    }
    return out;
}

// Masks headers first, then, for requests only, the body; password fields are masked only when the
// path names ModifyPassword.
std::string MaskRequest(std::string_view request, const std::vector<std::string>& secrets) {
    std::string out = MaskCredentials(request);
    // A reply is what the device sent: only a request is something the console filled in.
    if (out.rfind("HTTP/", 0) == 0) return out;
    const std::size_t body = BodyStart(out);
    // With no empty line there is no body to mask.
    if (body == std::string::npos) return out;
    return out.substr(0, body) +
           MaskElementTexts(std::string_view(out).substr(body), secrets, ChangesPassword(out));
}

namespace {

// Renames the spool found at spoolPath out of the way; false when it is there and stays.
bool KeepPreviousSpool(const std::string& spoolPath) {
    // Returns true when there is nothing to keep (the file is missing or empty) or after renaming
    // it to OlderSpoolPath; any other stat error or a failed rename returns false, which makes
    // AppendSpool append to the existing file.
    platform::FileInfo info;
    if (const int error = platform::StatPath(spoolPath, info); error != 0)
        return error == ENOENT;  // nothing to keep
    // An empty spool holds nothing worth more than the older generation it would replace.
    if (info.size == 0) return true;
    const std::string older = CMessageHistory::OlderSpoolPath(spoolPath);
    if (std::rename(spoolPath.c_str(), older.c_str()) != 0) return false;
    // An earlier version left its spool readable by all, with what it held unmasked.
    NarrowToOwner(older);
    return true;
}

}  // namespace

CMessageHistory::CMessageHistory(std::string logPath, std::string spoolPath)
    : m_logPath(std::move(logPath)), m_spoolPath(std::move(spoolPath)) {}

CMessageHistory::~CMessageHistory() {
    if (m_spool) (void)std::fclose(m_spool);  // every write was flushed at its append
}

// "/var/log/api.log" gives "/var/log/ApiSpool.bin"; a path without a slash gives "ApiSpool.bin".
std::string CMessageHistory::SpoolPathBeside(const std::string& logPath) {
    const std::size_t slash = logPath.find_last_of('/');
    return (slash == std::string::npos ? std::string() : logPath.substr(0, slash + 1)) +
           "ApiSpool.bin";
}

// Puts ".1" before the extension of the last component: "d/ApiSpool.bin" gives "d/ApiSpool.1.bin",
// while "a.b/spool" gives "a.b/spool.1" because its dot lies before the slash.
std::string CMessageHistory::OlderSpoolPath(const std::string& spoolPath) {
    const std::size_t slash = spoolPath.find_last_of('/');
    const std::size_t dot = spoolPath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return spoolPath + ".1";
    return spoolPath.substr(0, dot) + ".1" + spoolPath.substr(dot);
}

// Empty secrets are ignored and duplicates are stored once.
void CMessageHistory::AddSecret(const std::string& secret) {
    if (secret.empty()) return;
    std::lock_guard<std::mutex> lock(m_secretMutex);
    if (std::find(m_secrets.begin(), m_secrets.end(), secret) == m_secrets.end())
        m_secrets.push_back(secret);
}

std::optional<SpoolPlace> CMessageHistory::AppendSpool(std::string_view bytes, int* error) {
    // The spool outlives the request on disk and its bytes reach the inspector and exports:
    // an Authorization value is a password in Base64, as good as the password itself.
    std::vector<std::string> secrets;
    {
        // The secrets are copied under their own lock so that masking runs without holding it.
        std::lock_guard<std::mutex> lock(m_secretMutex);
        secrets = m_secrets;
    }
    // Masking happens before the spool lock is taken, so that lock covers only the file work.
    const std::string masked = MaskRequest(bytes, secrets);
    std::lock_guard<std::mutex> lock(m_spoolMutex);
    // Failure reports EIO when no errno was set, so error never receives 0.
    auto failed = [error](int why) -> std::optional<SpoolPlace> {
        if (error) *error = why != 0 ? why : EIO;
        return std::nullopt;
    };
    // Once broken, every later call fails with the stored error; the file is never reopened.
    if (m_spoolBroken) return failed(m_spoolError);
    if (!m_spool) {
        // A history's spool starts empty; the previous run's is kept as the log's is.
        const bool append = !KeepPreviousSpool(m_spoolPath);
        m_spool = OpenOwnerOnly(m_spoolPath, append);
        if (!m_spool) return failed(errno);  // a later append tries again
        // Not kept means not cut either: offsets then count from the previous run's bytes.
        long size = 0;
        // Seeking to the end and calling ftell gives the existing size, so the places returned
        // continue after the old bytes.
        if (append) size = std::fseek(m_spool, 0, SEEK_END) == 0 ? std::ftell(m_spool) : -1;
        if (size < 0) {
            m_spoolBroken = true;  // no place would be right
            m_spoolError = errno;
            return failed(m_spoolError);
        }
        m_spoolSize = static_cast<std::uint64_t>(size);
    }
    // errno is cleared so that 0 afterwards means fwrite set nothing.
    errno = 0;
    const std::size_t written = std::fwrite(masked.data(), 1, masked.size(), m_spool);
    int why = errno;
    // Each append is flushed so that ReadBytes, which opens the file on its own, sees the bytes.
    const bool flushed = std::fflush(m_spool) == 0;  // readers open the file on their own
    if (!flushed && why == 0) why = errno;
    // A short write or a failed flush breaks the spool for good, because later offsets would no
    // longer match the file.
    if (written != masked.size() || !flushed) {
        m_spoolBroken = true;
        m_spoolError = why;
        return failed(why);
    }
    // Appending 10 and then 20 bytes to a fresh spool gives places {0, 10} and {10, 20}, and
    // m_spoolSize ends at 30.
    const SpoolPlace place{m_spoolSize, masked.size()};
    m_spoolSize += masked.size();
    return place;
}

// Called with m_mutex held. Empty text maps to kNoText, and equal texts share one id, which is
// their index in m_strings.
std::uint32_t CMessageHistory::Intern(const std::string& text) {
    if (text.empty()) return kNoText;
    const auto found = m_stringIds.find(text);
    if (found != m_stringIds.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(m_strings.size());
    m_strings.push_back(text);
    m_stringIds.emplace(m_strings.back(), id);
    return id;
}

// Conversion happens outside the lock. Latency is clamped to [-1, INT32_MAX], so 3000000000 ms is
// stored as 2147483647, and a negative value stays -1. Pictures saturate at 65535.
std::size_t CMessageHistory::Append(const HistoryRecord& record) {
    Packed row{};
    row.timeMs = record.time.time_since_epoch().count();
    row.size = record.size;
    row.offset = record.offset;
    row.length = record.length;
    row.status = record.status;
    row.latencyMs = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(record.latencyMs, -1, std::numeric_limits<std::int32_t>::max()));
    row.pictures = static_cast<std::uint16_t>(
        std::min<unsigned>(record.pictures, std::numeric_limits<std::uint16_t>::max()));
    row.direction = record.direction;
    row.connection = record.connection;
    row.kind = record.kind;
    row.store = record.store;
    std::lock_guard<std::mutex> lock(m_mutex);
    row.path = Intern(record.path);
    // One slot serves both texts: the smart type for smart events and the note otherwise; Expand
    // uses the kind to read it back.
    row.detail = Intern(record.kind == Kind::SmartEvent ? record.smartType : record.note);
    m_rows.push_back(row);
    // Picture file lists live in a side map keyed by row index, and only when they are not empty.
    if (!record.pictureFiles.empty()) m_pictureFiles[m_rows.size() - 1] = record.pictureFiles;
    return m_rows.size() - 1;
}

std::vector<std::string> CMessageHistory::PictureFiles(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_pictureFiles.find(index);
    return found == m_pictureFiles.end() ? std::vector<std::string>() : found->second;
}

// Interned ids restart from zero after this; the spool file and its running size are left as they
// are.
void CMessageHistory::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.clear();
    m_pictureFiles.clear();
    m_stringIds.clear();
    m_strings.clear();
}

std::size_t CMessageHistory::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rows.size();
}

// Called with m_mutex held, from Row; it reverses Append's packing.
HistoryRecord CMessageHistory::Expand(const Packed& row) const {
    HistoryRecord r;
    r.time = HistoryRecord::TimePoint(std::chrono::milliseconds(row.timeMs));
    r.direction = row.direction;
    r.connection = row.connection;
    r.kind = row.kind;
    r.status = row.status;
    r.latencyMs = row.latencyMs;
    if (row.path != kNoText) r.path = m_strings[row.path];
    if (row.detail != kNoText)
        (row.kind == Kind::SmartEvent ? r.smartType : r.note) = m_strings[row.detail];
    r.size = row.size;
    r.pictures = row.pictures;
    r.store = row.store;
    r.offset = row.offset;
    r.length = row.length;
    return r;
}

std::optional<HistoryRecord> CMessageHistory::Row(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_rows.size()) return std::nullopt;
    return Expand(m_rows[index]);
}

const std::string& CMessageHistory::FileOf(Store store) const {
    return store == Store::Log ? m_logPath : m_spoolPath;
}

std::optional<std::string> CMessageHistory::ReadBytes(std::size_t index,
                                                      std::uint64_t limit) const {
    Store store = Store::None;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_rows.size()) return std::nullopt;
        store = m_rows[index].store;
        offset = m_rows[index].offset;
        // The length is capped at limit, and the lock is released before any file access so that
        // reads do not hold up appends.
        length = std::min(m_rows[index].length, limit);
    }
    if (store == Store::None) return std::nullopt;
    // fseek takes a long, so larger offsets are refused.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return std::nullopt;
    std::FILE* file = std::fopen(FileOf(store).c_str(), "rb");
    if (!file) return std::nullopt;
    std::string bytes;
    bool whole = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    // A failed seek leaves bytes unread, and the call returns nullopt.
    if (whole) {
        bytes.resize(length);
        // A file cut short since (a new run's log) gives back less: no bytes rather than others.
        whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    (void)std::fclose(file);
    if (!whole) return std::nullopt;
    return bytes;
}

void CMessageHistory::ExportJsonLines(std::ostream& out, const std::vector<std::size_t>* rows,
                                      bool withText) const {
    using Json = nlohmann::ordered_json;
    // A null rows exports every row in order; indices that no longer exist, for example after
    // Clear, are skipped.
    const std::size_t count = rows ? rows->size() : Count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = rows ? (*rows)[i] : i;
        const std::optional<HistoryRecord> r = Row(index);
        if (!r) continue;
        Json line = JsonLine(*r);
        if (withText && r->store != Store::None) {
            const std::optional<std::string> bytes = ReadBytes(index);
            if (bytes) line["text"] = *bytes;
        }
        // Compact output, one object per line; invalid UTF-8, as raw message text may hold, is
        // replaced instead of throwing.
        out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }
}

nlohmann::ordered_json JsonLine(const HistoryRecord& record) {
    const HistoryRecord& r = record;
    nlohmann::ordered_json line = {{"kind", KindName(r.kind)},
                                   {"time", IsoTimeStamp(r.time)},
                                   {"direction", DirectionName(r.direction)},
                                   {"connection", ConnectionName(r.connection)}};
    // Notes and closes carry "note" and no "length".
    const bool note = r.kind == Kind::Note || r.kind == Kind::Closed;
    if (!note) line["length"] = r.size;
    if (!r.path.empty()) line["path"] = r.path;
    if (r.kind == Kind::Reply || r.kind == Kind::PairReply) {
        line["status"] = r.status;
        // A negative latency means unknown and is left out.
        if (r.latencyMs >= 0) line["latency-ms"] = r.latencyMs;
    }
    if (r.kind == Kind::SmartEvent) {
        line["smart-type"] = r.smartType;
        line["pictures"] = r.pictures;
    }
    if (note) line["note"] = r.note;
    return line;
}

namespace {
// The text up to the first CR or LF, or all of it when there is neither.
std::string_view FirstLine(std::string_view message) {
    const std::size_t end = message.find_first_of("\r\n");
    return end == std::string_view::npos ? message : message.substr(0, end);
}
}  // namespace

// Requires "HTTP/", skips to the first run of spaces and reads exactly three digits: "HTTP/1.1 20
// x" gives 0, and "HTTP/1.1 2000" gives 200 because a fourth digit is not read.
int StartLineStatus(std::string_view message) {
    const std::string_view line = FirstLine(message);
    if (line.substr(0, 5) != "HTTP/") return 0;
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos) return 0;
    while (at < line.size() && line[at] == ' ') ++at;
    int status = 0;
    int digits = 0;
    for (; at < line.size() && digits < 3 && line[at] >= '0' && line[at] <= '9'; ++at, ++digits)
        status = status * 10 + (line[at] - '0');
    return digits == 3 ? status : 0;
}

// The second space-separated token of the first line: "POST /a HTTP/1.1" gives "/a", and "GET /a"
// also gives "/a" because a missing end space means up to the end of the line; replies and lines
// without a space give an empty path.
std::string StartLinePath(std::string_view message) {
    const std::string_view line = FirstLine(message);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, 5) == "HTTP/") return {};
    const std::size_t from = space + 1;
    const std::size_t end = line.find(' ', from);
    return std::string(line.substr(from, end == std::string_view::npos ? end : end - from));
}

}  // namespace history
