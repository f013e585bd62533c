// Command-line parsing and subscription lookup of diduvoz-cli, in-process.
#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/SubscriptionResolve.h"
#include "tests/TestDir.h"

namespace {

TEST(CliOptions, SettingsAnywhereOnTheLineAndTheWindowDefaults) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliArgs({"--ip=127.0.0.1", "long", "A", "--long-port", "70000", "B", "--for", "1.5", "--json"},
                             nullptr, o, error))
        << error;
    EXPECT_EQ(o.command, CliCommand::Long);
    EXPECT_EQ(o.subscriptions, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.ip, "127.0.0.1");
    EXPECT_EQ(o.longPort, "70000");  // read as the window reads it, later
    EXPECT_EQ(o.shortPort, "80");
    EXPECT_EQ(o.user, "admin");
    EXPECT_EQ(o.password, "580297");
    EXPECT_DOUBLE_EQ(*o.forSeconds, 1.5);
    EXPECT_TRUE(o.json);

    CliOptions p;
    ASSERT_TRUE(ParseCliArgs({"short", "GetX", "--pair-edit", "sed s/a/b/"}, "", p, error));
    EXPECT_TRUE(p.pair);  // --pair-edit implies --pair
    EXPECT_EQ(p.password, "");  // a set but empty variable is an empty password, as in the window

    CliOptions l;
    ASSERT_TRUE(ParseCliArgs({"list", "--long"}, nullptr, l, error));
    EXPECT_TRUE(l.listLong);
    EXPECT_FALSE(l.listShort);
}

TEST(SubscriptionResolve, NamesStemsModulesAndPaths) {
    TestDir dir;
    const std::string aSet = dir.Write("protocol_long/A/SUBSCRIBE_SetSubscribe_test.xml", "x");
    const std::string bSet = dir.Write("protocol_long/B/SUBSCRIBE_SetSubscribe_test.xml", "x");
    const std::string bAlarm = dir.Write("protocol_long/B/SUBSCRIBE_Alarm_test.xml", "x");
    // A stem that is another file's interface name is found by stem first.
    const std::string aOdd = dir.Write("protocol_long/C/Alarm.xml", "x");
    const std::string loose = dir.Write("elsewhere/SUBSCRIBE_Loose_test.xml", "x");

    const struct {
        std::string argument;
        std::optional<std::string> file;
    } cases[] = {
        {"SetSubscribe", aSet},                    // first module in order
        {"SUBSCRIBE_SetSubscribe_test", aSet},     // stem
        {"B/SetSubscribe", bSet},                  // module and name
        {"B/SUBSCRIBE_SetSubscribe_test.xml", bSet},
        {"Alarm", aOdd},                           // stem beats interface name
        {"B/Alarm", bAlarm},
        {loose, loose},                            // a path to a file
        {"setsubscribe", std::nullopt},            // exact names only
        {"Missing", std::nullopt},
        {"Nope/SetSubscribe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveSubscription(dir.path(), c.argument), c.file) << c.argument;
}

}  // namespace
