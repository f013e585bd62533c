#include "MessageHistory.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>

#include "common/TimeStamp.h"
#include "history/JsonLine.h"

namespace history {

namespace {

bool NameIs(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
            out.append(line.substr(content.size()));  // the line end as it was
        } else {
            out.append(line);
        }
        at = lineEnd;
    }
    return out;
}

CMessageHistory::CMessageHistory(std::string logPath, std::string spoolPath)
    : m_logPath(std::move(logPath)), m_spoolPath(std::move(spoolPath)) {}

CMessageHistory::~CMessageHistory() {
    if (m_spool) (void)std::fclose(m_spool);  // every write was flushed at its append
}

std::string CMessageHistory::SpoolPathBeside(const std::string& logPath) {
    const std::size_t slash = logPath.find_last_of('/');
    return (slash == std::string::npos ? std::string() : logPath.substr(0, slash + 1)) +
           "ApiSpool.bin";
}

std::optional<SpoolPlace> CMessageHistory::AppendSpool(std::string_view bytes, int* error) {
    // The spool outlives the request on disk and its bytes reach the inspector and exports:
    // an Authorization value is a password in Base64, as good as the password itself.
    const std::string masked = MaskCredentials(bytes);
    std::lock_guard<std::mutex> lock(m_spoolMutex);
    auto failed = [error](int why) -> std::optional<SpoolPlace> {
        if (error) *error = why != 0 ? why : EIO;
        return std::nullopt;
    };
    if (m_spoolBroken) return failed(m_spoolError);
    if (!m_spool) {
        m_spool = std::fopen(m_spoolPath.c_str(), "wb");  // a history's spool starts empty
        if (!m_spool) return failed(errno);               // a later append tries again
    }
    errno = 0;
    const std::size_t written = std::fwrite(masked.data(), 1, masked.size(), m_spool);
    int why = errno;
    const bool flushed = std::fflush(m_spool) == 0;  // readers open the file on their own
    if (!flushed && why == 0) why = errno;
    if (written != masked.size() || !flushed) {
        m_spoolBroken = true;
        m_spoolError = why;
        return failed(why);
    }
    const SpoolPlace place{m_spoolSize, masked.size()};
    m_spoolSize += masked.size();
    return place;
}

std::uint32_t CMessageHistory::Intern(const std::string& text) {
    if (text.empty()) return kNoText;
    const auto found = m_stringIds.find(text);
    if (found != m_stringIds.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(m_strings.size());
    m_strings.push_back(text);
    m_stringIds.emplace(m_strings.back(), id);
    return id;
}

std::size_t CMessageHistory::Append(const HistoryRecord& record) {
    Packed row{};
    row.timeMs = record.time.time_since_epoch().count();
    row.size = record.size;
    row.offset = record.offset;
    row.length = record.length;
    row.status = record.status;
    row.pictures = static_cast<std::uint16_t>(
        std::min<unsigned>(record.pictures, std::numeric_limits<std::uint16_t>::max()));
    row.direction = record.direction;
    row.connection = record.connection;
    row.kind = record.kind;
    row.store = record.store;
    std::lock_guard<std::mutex> lock(m_mutex);
    row.path = Intern(record.path);
    row.detail = Intern(record.kind == Kind::SmartEvent ? record.smartType : record.note);
    m_rows.push_back(row);
    if (!record.pictureFiles.empty()) m_pictureFiles[m_rows.size() - 1] = record.pictureFiles;
    return m_rows.size() - 1;
}

std::vector<std::string> CMessageHistory::PictureFiles(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_pictureFiles.find(index);
    return found == m_pictureFiles.end() ? std::vector<std::string>() : found->second;
}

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

HistoryRecord CMessageHistory::Expand(const Packed& row) const {
    HistoryRecord r;
    r.time = HistoryRecord::TimePoint(std::chrono::milliseconds(row.timeMs));
    r.direction = row.direction;
    r.connection = row.connection;
    r.kind = row.kind;
    r.status = row.status;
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

std::optional<std::string> CMessageHistory::ReadBytes(std::size_t index) const {
    Store store = Store::None;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_rows.size()) return std::nullopt;
        store = m_rows[index].store;
        offset = m_rows[index].offset;
        length = m_rows[index].length;
    }
    if (store == Store::None) return std::nullopt;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return std::nullopt;
    std::FILE* file = std::fopen(FileOf(store).c_str(), "rb");
    if (!file) return std::nullopt;
    std::string bytes;
    bool whole = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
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
        out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }
}

nlohmann::ordered_json JsonLine(const HistoryRecord& record) {
    const HistoryRecord& r = record;
    nlohmann::ordered_json line = {{"kind", KindName(r.kind)},
                                   {"time", IsoTimeStamp(r.time)},
                                   {"direction", DirectionName(r.direction)},
                                   {"connection", ConnectionName(r.connection)}};
    const bool note = r.kind == Kind::Note || r.kind == Kind::Closed;
    if (!note) line["length"] = r.size;
    if (!r.path.empty()) line["path"] = r.path;
    if (r.kind == Kind::Reply || r.kind == Kind::PairReply) line["status"] = r.status;
    if (r.kind == Kind::SmartEvent) {
        line["smart-type"] = r.smartType;
        line["pictures"] = r.pictures;
    }
    if (note) line["note"] = r.note;
    return line;
}

namespace {
std::string_view FirstLine(std::string_view message) {
    const std::size_t end = message.find_first_of("\r\n");
    return end == std::string_view::npos ? message : message.substr(0, end);
}
}  // namespace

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

std::string StartLinePath(std::string_view message) {
    const std::string_view line = FirstLine(message);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, 5) == "HTTP/") return {};
    const std::size_t from = space + 1;
    const std::size_t end = line.find(' ', from);
    return std::string(line.substr(from, end == std::string_view::npos ? end : end - from));
}

}  // namespace history
