// Command-line parsing and subscription lookup of diduvoz-cli, in-process.
#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/SubscriptionResolve.h"
#include "tests/TestDir.h"

namespace {

// The first parse puts global settings before the command and between its names, so options are
// accepted anywhere on the line. With nullptr as the second argument, user and password keep their
// defaults. shortPort stays at 80 while longPort takes the given 65535.
TEST(CliOptions, SettingsAnywhereOnTheLineAndTheWindowDefaults) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliArgs(
        {"--ip=127.0.0.1", "long", "A", "--long-port", "65535", "B", "--for", "1.5", "--json"},
        nullptr, o, error))
        << error;
    // "long" is the first word that is neither an option nor an option's value, so it becomes the
    // command. "A" and "B" both become subscriptions even though "--long-port 65535" sits between
    // them.
    EXPECT_EQ(o.command, CliCommand::Long);
    EXPECT_EQ(o.subscriptions, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.ip, "127.0.0.1");
    EXPECT_EQ(o.longPort, "65535");
    EXPECT_EQ(o.shortPort, "80");
    EXPECT_EQ(o.user, "admin");
    EXPECT_EQ(o.password, "580297");
    // forSeconds is optional, so dereferencing it also asserts that --for set it, here to 1.5 from
    // the word after the flag.
    EXPECT_DOUBLE_EQ(*o.forSeconds, 1.5);
    EXPECT_TRUE(o.json);

    CliOptions p;
    // The second argument is "" rather than nullptr, so the password becomes that empty value
    // instead of the default.
    ASSERT_TRUE(ParseCliArgs({"short", "GetX", "--pair-edit", "sed s/a/b/"}, "", p, error));
    EXPECT_TRUE(p.pair);        // --pair-edit implies --pair
    EXPECT_EQ(p.password, "");  // a set but empty variable is an empty password, as in the window

    CliOptions l;
    // For list, --long is the command's own flag and is not confused with --long-port. Only one of
    // listLong and listShort may be set.
    ASSERT_TRUE(ParseCliArgs({"list", "--long"}, nullptr, l, error));
    EXPECT_TRUE(l.listLong);
    EXPECT_FALSE(l.listShort);
}

// The reasons scripts and people see on standard error, word for word.
TEST(CliOptions, BadCommandLinesGiveTheirReason) {
    // Each case pairs an argument list with the exact text ParseCliArgs must leave in error. The
    // table covers a missing command, unknown options, flags that need or refuse a value (even an
    // empty "--json="), and options given to the wrong command. It also covers out-of-range ports
    // and numbers, wrong name counts and the fleet forms, where mode options get a "(fleet DEVICES
    // ...)" suffix.
    const struct {
        std::vector<std::string> args;
        // Compared character for character, so the trailing period on the port messages, and its
        // absence on the others, is part of what is tested.
        const char* error;
    } cases[] = {
        {{}, "No command given (list, short or long)"},
        {{"--json"}, "No command given (list, short or long)"},
        {{"frobnicate"}, "Unknown command: frobnicate"},
        {{"list", "--bogus"}, "Unknown option: --bogus"},
        {{"list", "-x"}, "Unknown option: -x"},
        {{"--ip"}, "--ip needs a value"},
        {{"short", "X", "--request-file"}, "--request-file needs a value"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"list", "--json="}, "--json takes no value"},
        {{"list", "--json=false"}, "--json takes no value"},
        {{"long", "X", "--pair"}, "--pair is an option of the short command"},
        {{"short", "X", "--for", "3"}, "--for is an option of the long command"},
        {{"list", "--reply-timeout", "3"}, "--reply-timeout is an option of the short command"},
        {{"long", "X", "--short"}, "--short is an option of the list command"},
        {{"--long-port", "80a", "list"},
         "--long-port takes a port number from 1 to 65535, not \"80a\"."},
        {{"--short-port=", "list"}, "--short-port takes a port number from 1 to 65535, not \"\"."},
        {{"--long-port", "85337", "long", "X"},
         "--long-port takes a port number from 1 to 65535, not \"85337\"."},
        {{"short", "X", "--short-port", "0"},
         "--short-port takes a port number from 1 to 65535, not \"0\"."},
        {{"long", "X", "--for", "-1"}, "--for takes a number of seconds, not \"-1\""},
        {{"long", "X", "--until-events", "0"},
         "--until-events takes a positive whole number, not \"0\""},
        {{"long", "X", "--reply-wait", "soon"},
         "--reply-wait takes a number of seconds, not \"soon\""},
        {{"short", "X", "--reply-timeout", "0"},
         "--reply-timeout takes a number of seconds from 0.001 to 86400, not \"0\""},
        {{"short", "X", "--reply-timeout", "86400.5"},
         "--reply-timeout takes a number of seconds from 0.001 to 86400, not \"86400.5\""},
        {{"list", "--short", "--long"}, "list takes --short or --long, not both"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"short"}, "short takes exactly one interface name"},
        {{"short", "A", "B"}, "short takes exactly one interface name"},
        {{"long"}, "long takes at least one subscription"},
        {{"fleet"}, "fleet takes a DEVICES file, then long, short or run"},
        {{"fleet", "rack.txt"}, "fleet takes a DEVICES file, then long, short or run"},
        {{"fleet", "long", "X"}, "fleet takes a DEVICES file, then long, short or run"},
        {{"fleet", "a.txt", "b.txt", "long", "X"},
         "fleet takes a DEVICES file, then long, short or run"},
        {{"fleet", "rack.txt", "long"}, "fleet DEVICES long takes at least one subscription"},
        {{"fleet", "rack.txt", "short"}, "fleet DEVICES short takes exactly one interface name"},
        {{"fleet", "rack.txt", "short", "A", "B"},
         "fleet DEVICES short takes exactly one interface name"},
        {{"fleet", "rack.txt", "run"}, "fleet DEVICES run takes at least one plan file"},
        {{"fleet", "rack.txt", "run", "a.plan", "--for", "2"},
         "--for is an option of the long command (fleet DEVICES long)"},
        {{"fleet", "rack.txt", "run", "a.plan", "--pair"},
         "--pair is an option of the short command"},
        {{"fleet", "rack.txt", "run", "a.plan", "--var", "x"}, "--var takes NAME=VALUE, not \"x\""},
        {{"--bail", "fleet", "rack.txt", "long", "X"},
         "--bail is an option of the run command (fleet DEVICES run)"},
        {{"--ip", "127.0.0.1", "fleet", "rack.txt", "long", "X"},
         "fleet takes addresses, ports and users from DEVICES"},
        {{"fleet", "rack.txt", "short", "X", "--user=root"},
         "fleet takes addresses, ports and users from DEVICES"},
        {{"fleet", "rack.txt", "long", "X", "--long-port", "1"},
         "fleet takes addresses, ports and users from DEVICES"},
        {{"--short-port", "1", "fleet", "rack.txt", "short", "X"},
         "fleet takes addresses, ports and users from DEVICES"},
        {{"fleet", "rack.txt", "long", "X", "--pair"},
         "--pair is an option of the short command (fleet DEVICES short)"},
        {{"fleet", "rack.txt", "short", "X", "--until-events", "3"},
         "--until-events is an option of the long command (fleet DEVICES long)"},
        {{"fleet", "rack.txt", "long", "X", "--short"}, "--short is an option of the list command"},
        {{"fleet", "rack.txt", "short", "X", "--insecure"}, "--ca and --insecure go with --https"},
        {{"short", "X", "--password-file", "pw"}, "--password-file goes with fleet or run"},
        {{"--password-file=pw", "long", "X"}, "--password-file goes with fleet or run"},
        {{"fleet", "rack.txt", "long", "X", "--password-file"}, "--password-file needs a value"},
    };
    // Each case starts from a fresh CliOptions and error string, so nothing a previous case set
    // can affect the next one.
    for (const auto& c : cases) {
        CliOptions o;
        std::string error;
        std::string line;
        // Joins the arguments with trailing spaces so a failing expectation shows the command
        // line; for example {"list","-x"} prints "list -x ".
        for (const auto& a : c.args) line += a + " ";
        // Every case must be rejected; the expected message alone is not enough.
        EXPECT_FALSE(ParseCliArgs(c.args, nullptr, o, error)) << line;
        EXPECT_EQ(error, c.error) << line;
    }
}

// fleet followed by run collects the plan files that come after DEVICES, up to the first option.
// It accepts run's own options, and --json before fleet still applies.
TEST(CliOptions, FleetRunTakesTheOptionsOfRun) {
    CliOptions o;
    std::string error;
    const std::vector<std::string> args = {"--json",   "fleet",
                                           "rack.txt", "run",
                                           "a.plan",   "b.plan",
                                           "--env",    "x.env",
                                           "--var",    "k=v",
                                           "--bail",   "--step",
                                           "Get*",     "--repeat",
                                           "3",        "--report-junit",
                                           "j.xml",    "--reply-timeout",
                                           "2",        "--password-file",
                                           "pw"};
    ASSERT_TRUE(ParseCliArgs(args, nullptr, o, error)) << error;
    EXPECT_EQ(o.command, CliCommand::Fleet);
    EXPECT_TRUE(o.fleetRun);
    EXPECT_FALSE(o.fleetLong);
    EXPECT_EQ(o.plans, (std::vector<std::string>{"a.plan", "b.plan"}));
    EXPECT_EQ(o.envFiles, std::vector<std::string>{"x.env"});
    EXPECT_EQ(o.vars, std::vector<std::string>{"k=v"});
    EXPECT_TRUE(o.bail);
    EXPECT_EQ(o.stepPatterns, std::vector<std::string>{"Get*"});
    EXPECT_EQ(o.repeat, 3);
    EXPECT_EQ(o.reportJunit, "j.xml");
    EXPECT_EQ(o.passwordFile, "pw");
    // Many options are given here, but only --reply-timeout is expected in givenSettings, so
    // --json and run's own flags must not be recorded there.
    EXPECT_EQ(o.givenSettings, std::vector<std::string>{"--reply-timeout"});
}

// Each case picks fleet's mode with the word after DEVICES. Mode options may come before the
// command or after the names, and "--" may separate options from the interface name.
TEST(CliOptions, FleetTakesTheOptionsOfItsMode) {
    const struct {
        std::vector<std::string> args;
        bool fleetLong;
        std::vector<std::string> names;
    } cases[] = {
        {{"fleet", "rack.txt", "long", "A", "B", "--for", "2", "--until-events", "5"},
         true,
         {"A", "B"}},
        {{"--json", "--for=2", "--until-events=5", "fleet", "rack.txt", "long", "A", "B"},
         true,
         {"A", "B"}},
        // A subscription may be called "short"; only the word after DEVICES picks the mode.
        {{"fleet", "rack.txt", "long", "short", "--for", "2", "--until-events", "5"},
         true,
         {"short"}},
        {{"fleet", "rack.txt", "short", "GetX", "--pair-edit", "cat", "--reply-timeout", "2"},
         false,
         {"GetX"}},
        {{"--reply-timeout", "2", "fleet", "rack.txt", "short", "--", "GetX"}, false, {"GetX"}},
    };
    for (const auto& c : cases) {
        CliOptions o;
        std::string error;
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // "pw" is passed as the second argument, so every case expects it in password, and
        // passwordFile stays empty because no --password-file is given.
        ASSERT_TRUE(ParseCliArgs(c.args, "pw", o, error)) << line << error;
        EXPECT_EQ(o.command, CliCommand::Fleet) << line;
        EXPECT_EQ(o.fleetDevicesFile, "rack.txt") << line;
        EXPECT_EQ(o.fleetLong, c.fleetLong) << line;
        EXPECT_TRUE(o.passwordFile.empty()) << line;
        EXPECT_EQ(o.password, "pw") << line;
        // Long mode fills subscriptions, forSeconds and untilEvents, while short mode fills
        // interfaceName and replyTimeoutSeconds, so each branch checks only its own fields.
        if (c.fleetLong) {
            EXPECT_EQ(o.subscriptions, c.names) << line;
            // value_or(0) makes an unset forSeconds a failed comparison with 2 rather than a
            // dereference of an empty optional.
            EXPECT_DOUBLE_EQ(o.forSeconds.value_or(0), 2) << line;
            EXPECT_EQ(o.untilEvents, 5) << line;
        } else {
            EXPECT_EQ(o.interfaceName, c.names.front()) << line;
            EXPECT_DOUBLE_EQ(o.replyTimeoutSeconds, 2) << line;
        }
    }

    // fleet in short mode takes --password-file, which plain short rejects, along with the short
    // options --pair and --auth.
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliArgs({"fleet", "rack.txt", "short", "GetX", "--password-file", "pw.txt",
                              "--pair", "--auth", "digest"},
                             nullptr, o, error))
        << error;
    EXPECT_EQ(o.passwordFile, "pw.txt");
    EXPECT_TRUE(o.pair);
    EXPECT_EQ(o.auth, AuthScheme::Digest);
}

// --help, -h or the word help gives the Help command, even after a complete "long X" that would
// otherwise parse as Long.
TEST(CliOptions, HelpEmptyValuesAndTheEndOfOptions) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"long", "X", "--help"}}) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseCliArgs(args, nullptr, o, error)) << error;
        // args.front() tells the four cases apart when one fails.
        EXPECT_EQ(o.command, CliCommand::Help) << args.front();
    }
    // --version likewise wins over a complete "short X".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"short", "X", "--version"}}) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseCliArgs(args, nullptr, o, error)) << error;
        // The two version cases differ in length, so args.size() identifies which one failed.
        EXPECT_EQ(o.command, CliCommand::Version) << args.size();
    }
    // After "--" a name that looks like an option is still a name.
    CliOptions o;
    std::string error;
    // "--" ends option parsing, so "--odd" is taken as the interface name. The "--short-port=8000"
    // given before the command still sets shortPort.
    ASSERT_TRUE(ParseCliArgs({"--short-port=8000", "short", "--", "--odd"}, "pw", o, error))
        << error;
    EXPECT_EQ(o.interfaceName, "--odd");
    EXPECT_EQ(o.shortPort, "8000");
    EXPECT_EQ(o.password, "pw");
    // No --reply-timeout was given, so the default of 10 seconds must remain.
    EXPECT_DOUBLE_EQ(o.replyTimeoutSeconds, 10);

    // "--name=" gives an empty value; the next word stays the command.
    CliOptions e;
    // "--ip=" and "--user=" each carry their own empty value, so neither consumes the following
    // word, and "list" is still found as the command.
    ASSERT_TRUE(ParseCliArgs({"--ip=", "--user=", "list", "--short"}, nullptr, e, error)) << error;
    EXPECT_EQ(e.command, CliCommand::List);
    EXPECT_EQ(e.ip, "");
    EXPECT_EQ(e.user, "");
    EXPECT_TRUE(e.listShort);
    EXPECT_FALSE(e.listLong);

    // Counts are decimal: a leading zero is not octal.
    CliOptions n;
    // "010" must parse as ten; an octal reading would give eight.
    ASSERT_TRUE(ParseCliArgs({"long", "X", "--until-events", "010"}, nullptr, n, error)) << error;
    EXPECT_EQ(n.untilEvents, 10);
}

// Builds a tree with modules A, B and C under protocol_long, plus one file outside it.
// ResolveSubscription must map each argument to a file path or to nullopt.
TEST(SubscriptionResolve, NamesStemsModulesAndPaths) {
    TestDir dir;
    const std::string aSet = dir.Write("protocol_long/A/SUBSCRIBE_SetSubscribe_test.xml", "x");
    const std::string bSet = dir.Write("protocol_long/B/SUBSCRIBE_SetSubscribe_test.xml", "x");
    const std::string bAlarm = dir.Write("protocol_long/B/SUBSCRIBE_Alarm_test.xml", "x");
    // A stem that is another file's interface name is found by stem first.
    const std::string aOdd = dir.Write("protocol_long/C/Alarm.xml", "x");
    // This file lies outside protocol_long, so it is reachable only by its path.
    const std::string loose = dir.Write("elsewhere/SUBSCRIBE_Loose_test.xml", "x");

    // file is the expected result of the lookup; nullopt means no match.
    const struct {
        std::string argument;
        std::optional<std::string> file;
    } cases[] = {
        {"SetSubscribe", aSet},                 // first module in order
        {"SUBSCRIBE_SetSubscribe_test", aSet},  // stem
        {"B/SetSubscribe", bSet},               // module and name
        {"B/SUBSCRIBE_SetSubscribe_test.xml", bSet},
        {"Alarm", aOdd},  // stem beats interface name
        {"B/Alarm", bAlarm},
        {loose, loose},                  // a path to a file
        {"setsubscribe", std::nullopt},  // exact names only
        {"Missing", std::nullopt},
        {"Nope/SetSubscribe", std::nullopt},
        {"", std::nullopt},
    };
    // dir.path() is the root passed to the lookup, and the argument is printed when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(ResolveSubscription(dir.path(), c.argument), c.file) << c.argument;
}

}  // namespace
