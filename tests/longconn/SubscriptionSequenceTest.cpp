#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "longconn/SubscriptionSequence.h"

namespace {

using Clock = CSubscriptionSequence::Clock;
using std::chrono::milliseconds;

Clock::time_point At(int ms) { return Clock::time_point{} + milliseconds(ms); }

// What the driver reports, in order: a request starts going out (with the replies counted so
// far), it went out whole (at a time), or the wait is dropped (a reconnect, the run's end).
struct Step {
    enum Kind { Sending, Sent, StopWaiting } kind;
    long replies = 0;
    int atMs = 0;
};

struct SequenceCase {
    const char* name;
    std::size_t count;
    std::vector<Step> steps;
    long repliesNow;  // the driver's count when it asks
    int nowMs;        // and the clock
    // What the sequence says then.
    std::size_t next;
    bool allSent;
    std::optional<int> deadlineMs;  // nullopt: not waiting
    bool replyCame;
    bool overdue;
};

class SubscriptionSequenceTable : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SubscriptionSequenceTable, Decides) {
    const SequenceCase& c = GetParam();
    CSubscriptionSequence sequence(c.count, milliseconds(1000));
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Sending: sequence.Sending(step.replies); break;
        case Step::Sent: sequence.Sent(At(step.atMs)); break;
        case Step::StopWaiting: sequence.StopWaiting(); break;
        }
    }
    EXPECT_EQ(sequence.Next(), c.next);
    EXPECT_EQ(sequence.AllSent(), c.allSent);
    EXPECT_EQ(sequence.WaitingReply(), c.deadlineMs.has_value());
    const auto deadline = sequence.ReplyDeadline();
    ASSERT_EQ(deadline.has_value(), c.deadlineMs.has_value());
    if (deadline) {
        EXPECT_EQ(*deadline, At(*c.deadlineMs));
    }
    EXPECT_EQ(sequence.ReplyCame(c.repliesNow), c.replyCame);
    EXPECT_EQ(sequence.ReplyOverdue(At(c.nowMs)), c.overdue);
}

const Step kSend0{Step::Sending, 0};
const Step kSentAt0{Step::Sent, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SubscriptionSequenceTable,
    ::testing::Values(
        // Nothing to wait for before the first request, whatever has arrived.
        SequenceCase{"FirstGoesAtOnce", 3, {}, 5, 100000, 0, false, std::nullopt, false, false},
        SequenceCase{"NothingToSend", 0, {}, 0, 0, 0, true, std::nullopt, false, false},
        SequenceCase{
            "LaterWaitsForTheReply", 2, {kSend0, kSentAt0}, 0, 999, 1, false, 1000, false, false},
        SequenceCase{
            "ReplyLetsTheNextGo", 2, {kSend0, kSentAt0}, 1, 10, 1, false, 1000, true, false},
        // A reply that came while the request was still being written answers it too.
        SequenceCase{"ReplyDuringTheWriteCounts",
                     3,
                     {kSend0, {Step::Sent, 0, 50}},
                     1,
                     60,
                     1,
                     false,
                     1050,
                     true,
                     false},
        // Replies counted before the request began answer an earlier one.
        SequenceCase{"EarlierRepliesDoNotCount",
                     2,
                     {{Step::Sending, 4}, kSentAt0},
                     4,
                     10,
                     1,
                     false,
                     1000,
                     false,
                     false},
        SequenceCase{
            "WaitEndsAtItsDeadline", 2, {kSend0, kSentAt0}, 0, 1000, 1, false, 1000, false, true},
        SequenceCase{"TheLastWaitsForNothing",
                     1,
                     {kSend0, kSentAt0},
                     0,
                     5000,
                     1,
                     true,
                     std::nullopt,
                     false,
                     false},
        // Past the second request: its own reply is waited for, not the first's.
        SequenceCase{"EachWaitIsItsOwn",
                     3,
                     {kSend0, kSentAt0, {Step::Sending, 1}, {Step::Sent, 0, 400}},
                     1,
                     1200,
                     2,
                     false,
                     1400,
                     false,
                     false},
        // A reconnect sends the next request without waiting any longer.
        SequenceCase{"StopWaitingDropsTheWait",
                     3,
                     {kSend0, kSentAt0, {Step::StopWaiting}},
                     7,
                     5000,
                     1,
                     false,
                     std::nullopt,
                     false,
                     false},
        // A request cut short by a failed write is still the one to send.
        SequenceCase{
            "UnsentRequestStaysNext", 2, {kSend0}, 3, 5000, 0, false, std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
