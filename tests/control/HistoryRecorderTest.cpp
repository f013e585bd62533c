// The recorder's rows, straight into a history in a folder of its own.
#include <gtest/gtest.h>

#include "control/HistoryRecorder.h"
#include "tests/TestDir.h"

// A reply names no path: its row takes the request's, so the export tells which interface
// answered (as diduvoz-cli's reply lines do).
TEST(HistoryRecorderTest, ShortRepliesTakeThePathOfTheirRequest) {
    TestDir dir;
    const std::string log = dir / "ApiLog.txt";
    history::CMessageHistory h(log, history::CMessageHistory::SpoolPathBeside(log));
    CHistoryRecorder recorder(h);
    recorder.Sent(history::Connection::Short, history::Kind::Request,
                  "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic YWRtaW46eA==\r\n\r\n");
    recorder.ShortReply(history::Kind::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    recorder.Sent(history::Connection::Short, history::Kind::PairRequest,
                  "POST /SetDateAndTime HTTP/1.1\r\n\r\n");
    recorder.ShortReply(history::Kind::PairReply, "HTTP/1.1 401 Unauthorized\r\n\r\n");
    ASSERT_EQ(h.Count(), 4u);
    const struct {
        std::size_t row;
        const char* path;
        int status;
    } cases[] = {{0, "/GetDeviceInfo", 0},
                 {1, "/GetDeviceInfo", 200},
                 {2, "/SetDateAndTime", 0},
                 {3, "/SetDateAndTime", 401}};
    for (const auto& c : cases) {
        const auto r = h.Row(c.row);
        ASSERT_TRUE(r) << c.row;
        EXPECT_EQ(r->path, c.path) << c.row;
        EXPECT_EQ(r->status, c.status) << c.row;
    }
}
