// The status bar's texts, pure functions of the connection's state and counts.
#include <gtest/gtest.h>

#include "control/ConnectionStatus.h"

// The pure texts, one per state.
TEST(ConnectionStatusText, EachStateReadsAsShown) {
    const struct {
        LinkState state;
        long long quiet;
        const char* text;
    } cases[] = {
        {LinkState::Disconnected, -1, "Disconnected"},
        {LinkState::Connecting, -1, "Connecting to 10.0.0.5:8080"},
        {LinkState::Connected, -1, "Connected to 10.0.0.5:8080 since 12:34:56"},
        {LinkState::Connected, 75,
         "Connected to 10.0.0.5:8080 since 12:34:56 \u2014 quiet for 75 s"},
        {LinkState::ClosedByDevice, -1, "Closed by the device at 12:34:56"},
        {LinkState::ClosedBySettings, -1, "Closed after a settings change"},
        {LinkState::ClosedForShort, -1, "Closed for a short exchange"},
        {LinkState::SendFailed, -1, "Send failed"},
    };
    for (const auto& c : cases) {
        LinkStatus status{c.state, "10.0.0.5:8080", "12:34:56"};
        EXPECT_EQ(LinkStateText(status, c.quiet), c.text);
    }
    EXPECT_EQ(ReceivedCountsText(1, 1, 0, -1),
              "Received 1 message, 1 byte; 0 pictures saved; no byte yet");
    EXPECT_EQ(ReceivedCountsText(3, 1200, 2, 5),
              "Received 3 messages, 1200 bytes; 2 pictures saved; last byte 5 s ago");
    // Quiet only when open, when marking is on, and from the quiet time on.
    EXPECT_EQ(QuietFor(LinkState::Connected, 59, 60), -1);
    EXPECT_EQ(QuietFor(LinkState::Connected, 60, 60), 60);
    EXPECT_EQ(QuietFor(LinkState::Connected, 600, 0), -1);
    EXPECT_EQ(QuietFor(LinkState::ClosedByDevice, 600, 60), -1);
}
