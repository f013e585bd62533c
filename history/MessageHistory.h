#pragma once
// The message history: one row for every request sent and every message received, on both
// connections, in order. It does not keep messages in memory: a row says where the message's
// bytes lie in what is already on disk, and they are read back when someone asks for them.
//
// Received long-connection bytes lie in the connection's raw log (ApiLog.txt), which the receiver
// writes anyway. Sent requests and short-connection replies go to a spool file beside it
// (ApiSpool.bin), started afresh at the first bytes a history spools, like the log at a run's
// start, the previous run's kept as ApiSpool.1.bin. A request's credentials and the passwords in
// its body are masked before they reach the spool; the spool is its owner's alone.
//
// Rows are small fixed-size records; their strings (paths, smart types, notes) are kept once
// each in a table of their own. Appends may come from any thread (the receiver's, the UI's);
// the UI reads rows by index and the count.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace history {

enum class Direction : std::uint8_t { Sent, Received };
enum class Connection : std::uint8_t { Short, Long };
// The names of these kinds in JSON are those diduvoz-cli prints: KindName.
enum class Kind : std::uint8_t {
    Request,
    PairRequest,
    Reply,
    PairReply,
    Pushed,
    SmartEvent,
    Note,
    Closed,  // the device closed the long connection
};
// Where a row's bytes lie: nowhere (a note, or bytes that could not be kept), the long
// connection's log, or the spool.
enum class Store : std::uint8_t { None, Log, Spool };

const char* KindName(Kind kind);
const char* DirectionName(Direction direction);
const char* ConnectionName(Connection connection);

// Local time with milliseconds and the zone, as diduvoz-cli --json prints "time".
std::string IsoTimeStamp(std::chrono::system_clock::time_point when);

// A copy of the request with the credentials of its Authorization and Proxy-Authorization
// headers (any case of the name) replaced by "********", the scheme kept: "Basic ********".
// Only the header is looked at; every other byte stays as it was.
std::string MaskCredentials(std::string_view request);

// MaskCredentials, and in a request's body (not a reply's) the text of an element, plain or
// CDATA, replaced by "********" when it may be a password: any element whose text is one of
// secrets (the password as the console fills it in, its Base64), and in a request to
// ModifyPassword the elements oldPassword and password whatever they hold. Empty secrets and
// empty texts are left as they are.
std::string MaskRequest(std::string_view request, const std::vector<std::string>& secrets);

struct SpoolPlace {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One row as callers give it and get it back.
struct HistoryRecord {
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

    TimePoint time{};
    Direction direction = Direction::Received;
    Connection connection = Connection::Long;
    Kind kind = Kind::Note;
    int status = 0;          // a reply's HTTP status; 0 when there is none
    std::string path;        // a request's or pushed message's path, e.g. "/SendAlarmStatus"
    std::string smartType;   // a smart event's type
    std::string note;        // a note's text
    std::uint64_t size = 0;  // bytes of the message as it went over the wire
    unsigned pictures = 0;   // pictures saved for a smart event
    // A reply's time after its request went out, in ms; -1 when that is not known.
    std::int64_t latencyMs = -1;
    Store store = Store::None;
    std::uint64_t offset = 0;  // where its bytes lie in the store
    std::uint64_t length = 0;  // how many lie there (a masked request may differ from size)
    // A smart event's picture files, kept by Append; Row leaves them out (see PictureFiles).
    std::vector<std::string> pictureFiles;
};

class CMessageHistory {
public:
    // logPath: the long connection's raw log; spoolPath: the history's own file, beside it.
    CMessageHistory(std::string logPath, std::string spoolPath);
    ~CMessageHistory();
    CMessageHistory(const CMessageHistory&) = delete;
    CMessageHistory& operator=(const CMessageHistory&) = delete;

    // "ApiSpool.bin" in the folder of logPath.
    static std::string SpoolPathBeside(const std::string& logPath);
    // Where the previous run's spool is kept: "ApiSpool.1.bin" beside "ApiSpool.bin".
    static std::string OlderSpoolPath(const std::string& spoolPath);

    // A text that later spooled requests carry masked (see MaskRequest). Any thread.
    void AddSecret(const std::string& secret);

    // Writes a sent request or a short reply to the spool, masked by MaskRequest, and says where
    // it lies; none when the spool could not take all of it, and then error (if given) is the
    // errno of the failed write (EIO when none was set).
    std::optional<SpoolPlace> AppendSpool(std::string_view bytes, int* error = nullptr);
    const std::string& SpoolPath() const { return m_spoolPath; }

    // Adds a row and returns its index. The time is kept to the millisecond.
    std::size_t Append(const HistoryRecord& record);
    std::size_t Count() const;
    std::optional<HistoryRecord> Row(std::size_t index) const;
    // The picture files appended with the row; none for any other row.
    std::vector<std::string> PictureFiles(std::size_t index) const;
    // Forgets every row; the files on disk stay as they are, and later rows start at 0.
    void Clear();

    // The row's exact bytes, read back from its store; none for a row that has none, or when the
    // file no longer holds them. limit: at most this many of its first bytes.
    std::optional<std::string> ReadBytes(std::size_t index, std::uint64_t limit = UINT64_MAX) const;

    // One JSON object per line for each of the rows (all of them when rows is null), with the
    // field names diduvoz-cli --json uses; withText adds each message's bytes as "text".
    void ExportJsonLines(std::ostream& out, const std::vector<std::size_t>* rows = nullptr,
                         bool withText = false) const;

private:
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;
    // 56 bytes a row; strings are indexes into m_strings.
    struct Packed {
        std::int64_t timeMs;
        std::uint64_t size;
        std::uint64_t offset;
        std::uint64_t length;
        std::uint32_t path;
        std::uint32_t detail;  // smart type or note text
        std::int32_t status;
        std::int32_t latencyMs;
        std::uint16_t pictures;
        Direction direction;
        Connection connection;
        Kind kind;
        Store store;
    };

    std::uint32_t Intern(const std::string& text);  // m_mutex held
    HistoryRecord Expand(const Packed& row) const;  // m_mutex held
    const std::string& FileOf(Store store) const;

    std::string m_logPath;
    std::string m_spoolPath;

    mutable std::mutex m_mutex;  // rows and strings
    std::deque<Packed> m_rows;
    std::deque<std::string> m_strings;  // a deque: the map's keys point into it
    std::unordered_map<std::string_view, std::uint32_t> m_stringIds;
    std::unordered_map<std::size_t, std::vector<std::string>> m_pictureFiles;  // few rows have any

    std::mutex m_secretMutex;
    std::vector<std::string> m_secrets;

    std::mutex m_spoolMutex;  // a large reply is written without holding up readers of rows
    std::FILE* m_spool = nullptr;
    std::uint64_t m_spoolSize = 0;
    bool m_spoolBroken = false;  // a write fell short: later places would be wrong
    int m_spoolError = 0;        // why it broke
};

}  // namespace history
