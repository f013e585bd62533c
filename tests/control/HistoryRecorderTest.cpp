// The recorder's rows, straight into a history in a folder of its own.
#include <gtest/gtest.h>

#include <chrono>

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

// The long connection's replies come in the order of their requests: each takes its latency
// from the oldest request still unanswered; once the device closed, none is owed.
TEST(HistoryRecorderTest, LongRepliesTakeTheLatencyOfTheirRequest) {
    using namespace std::chrono_literals;
    TestDir dir;
    const std::string log = dir / "ApiLog.txt";
    history::CMessageHistory h(log, history::CMessageHistory::SpoolPathBeside(log));
    CHistoryRecorder recorder(h);
    const auto now = std::chrono::system_clock::now();
    const std::string request = "POST /GetDeviceInfo HTTP/1.1\r\n\r\n";
    FramedMessage reply;
    reply.kind = FramedMessage::Reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

    recorder.Sent(history::Connection::Long, history::Kind::Request, request, now - 5000ms);
    recorder.Sent(history::Connection::Long, history::Kind::Request, request, now - 1000ms);
    recorder.Received(reply, false);
    recorder.Received(reply, false);
    recorder.Received(reply, false);  // answers nothing sent
    recorder.Sent(history::Connection::Long, history::Kind::Request, request, now - 1000ms);
    recorder.Note("The device closed the connection.", history::Kind::Closed);
    recorder.Received(reply, false);
    ASSERT_EQ(h.Count(), 8u);
    const struct {
        std::size_t row;
        std::int64_t atLeast;  // -1: no latency
        std::int64_t below;
    } cases[] = {{2, 5000, 60000}, {3, 1000, 5000}, {4, -1, 0}, {7, -1, 0}};
    for (const auto& c : cases) {
        const auto r = h.Row(c.row);
        ASSERT_TRUE(r) << c.row;
        EXPECT_EQ(r->kind, history::Kind::Reply) << c.row;
        if (c.atLeast < 0) {
            EXPECT_EQ(r->latencyMs, -1) << c.row;
        } else {
            EXPECT_GE(r->latencyMs, c.atLeast) << c.row;
            EXPECT_LT(r->latencyMs, c.below) << c.row;
        }
    }
    // A request's row bears the time it was handed, not the time it was recorded.
    EXPECT_EQ(h.Row(0)->time,
              std::chrono::time_point_cast<std::chrono::milliseconds>(now - 5000ms));
}
