// The long port's timed pushes may follow the console's subscription: nothing before an answered
// subscribe request, nothing after an answered UNSUBSCRIBE (unless told to ignore it).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devicesim/LongPortServer.h"
#include "devicesim/LongPortWire.h"
#include "devicesim/SmartEventBuilder.h"
#include "tests/devicesim/WireClient.h"

namespace {

constexpr int kWaitMs = 20000;

std::string SubscribeRequest(const std::string& flag) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
        "<subscribeInfo>\r\n<subscribeFlag>" +
        flag + "</subscribeFlag>\r\n</subscribeInfo>\r\n</config>\r\n";
    return "POST /SetSubscribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LongPortTest, SubscriptionChangeOfRequest) {
    using devsim::SubscriptionChange;
    const struct {
        std::string request;
        SubscriptionChange change;
    } cases[] = {
        {SubscribeRequest("SUBSCRIBE_ALARM"), SubscriptionChange::Subscribe},
        {SubscribeRequest("BASE_SUBSCRIBE"), SubscriptionChange::Subscribe},
        {SubscribeRequest("SUBSCRIBE_SMART"), SubscriptionChange::Subscribe},
        {SubscribeRequest("UNSUBSCRIBE"), SubscriptionChange::Unsubscribe},
        {SubscribeRequest("\r\n  UNSUBSCRIBE\t"), SubscriptionChange::Unsubscribe},
        {SubscribeRequest(" "), SubscriptionChange::None},
        {SubscribeRequest("unsubscribe"), SubscriptionChange::Subscribe},  // flags are upper case
        {"POST /GetAlarmStatus HTTP/1.1\r\nContent-Length: 0\r\n\r\n", SubscriptionChange::None},
        {"POST /SetSubscribe HTTP/1.1\r\n\r\n<subscribeFlag>UNSUBSCRIBE", SubscriptionChange::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(devsim::SubscriptionChangeOf(c.request), c.change);
    }
}

// One connection's life: a push before subscribing, after it, after unsubscribing, and the
// first push on a fresh connection made after subscribing the old one.
TEST(LongPortTest, TimedPushesFollowTheSubscription) {
    const struct {
        const char* what;
        bool whileSubscribed, ignoreUnsubscribe;
        bool before, subscribed, unsubscribed, fresh;
    } cases[] = {
        {"always", false, false, true, true, true, true},
        {"while subscribed", true, false, false, true, false, false},
        {"unsubscribe ignored", true, true, false, true, true, false},
    };
    const std::string alarm = devsim::BuildAlarmMessage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::CLongPortServer server;
        server.SetPushWhileSubscribed(c.whileSubscribed);
        server.SetIgnoreUnsubscribe(c.ignoreUnsubscribe);
        ASSERT_TRUE(server.Start());
        simtest::CWireClient client(server.Port());
        ASSERT_TRUE(server.WaitForClient(kWaitMs));
        std::size_t answered = 0;
        // Sends a push and checks whether it arrives (first after the replies the exchange read).
        auto push = [&](simtest::CWireClient& to, bool expected) {
            EXPECT_EQ(server.PushEvent(alarm), expected);
            if (!expected) return;
            const auto m = to.Next(kWaitMs);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->startLine, "POST /SendAlarmStatus HTTP/1.1");
        };
        // Counted once answered and the subscription changed: the next push sees it.
        auto exchange = [&](const std::string& flag) {
            const auto reply = client.Exchange(SubscribeRequest(flag), kWaitMs);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->Status(), 200);
            ASSERT_TRUE(server.WaitForRequests(++answered, kWaitMs));
        };
        push(client, c.before);
        exchange("SUBSCRIBE_ALARM");
        push(client, c.subscribed);
        exchange("UNSUBSCRIBE");
        push(client, c.unsubscribed);
        exchange("BASE_SUBSCRIBE");
        simtest::CWireClient fresh(server.Port());
        ASSERT_TRUE(server.WaitForConnections(2, kWaitMs));
        push(fresh, c.fresh);
    }
}

TEST(LongPortTest, PlainPushIgnoresTheSubscription) {
    devsim::CLongPortServer server;
    server.SetPushWhileSubscribed(true);
    ASSERT_TRUE(server.Start());
    simtest::CWireClient client(server.Port());
    ASSERT_TRUE(server.WaitForClient(kWaitMs));
    // Commands and --push-file push on demand, subscribed or not.
    EXPECT_TRUE(server.Push("POST /X HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    const auto m = client.Next(kWaitMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->startLine, "POST /X HTTP/1.1");
}

}  // namespace
