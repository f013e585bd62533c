// Memory the message history adds for 100,000 rows: a run of alarms, their replies, smart events
// and now and then a note, each row indexing bytes on disk. Measured as the growth of the
// resident size, anchored on the bytes those messages hold, which a history that kept them in
// memory would add on top.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/BenchCommon.h"
#include "history/MessageHistory.h"

int main() {
    constexpr std::size_t kRows = 100000;
    bench::TempDir dir;
    const std::string logPath = dir / "ApiLog.txt";
    const std::size_t before = bench::CurrentRss();
    std::uint64_t indexed = 0;
    {
        history::CMessageHistory h(logPath, history::CMessageHistory::SpoolPathBeside(logPath));
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < kRows; ++i) {
            history::HistoryRecord r;
            r.time = std::chrono::time_point_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now());
            r.store = history::Store::Log;
            switch (i % 100) {
            case 0:  // a note of its own, kept once
                r.kind = history::Kind::Note;
                r.store = history::Store::None;
                r.note = "Dropped " + std::to_string(i) + " received bytes that began no message.";
                break;
            case 1:
                r.kind = history::Kind::SmartEvent;
                r.path = "/SendAlarmStatus";
                r.smartType = "VFD";
                r.size = 5u << 20;
                r.pictures = 2;
                break;
            case 2:
                r.kind = history::Kind::Reply;
                r.status = 200;
                r.size = 300;
                break;
            default:
                r.kind = history::Kind::Pushed;
                r.path = "/SendAlarmStatus";
                r.size = 900;
                break;
            }
            r.offset = offset;
            r.length = r.store == history::Store::None ? 0 : r.size;
            offset += r.length;
            indexed += r.length;
            h.Append(r);
        }
        const std::size_t after = bench::CurrentRss();
        const double added = after > before ? static_cast<double>(after - before) : 0.0;
        const double limit = 40.0 * 1048576;
        bench::Result(9, "History, 100k rows", bench::Fmt("%.1f MB", added / 1048576.0),
                      bench::Fmt("messages %.0f MB", static_cast<double>(indexed) / 1048576.0),
                      added / limit, "<= 40 MB", h.Count() == kRows && added <= limit);
    }
    return 0;
}
