/*
 * Checks the command-line parsing of the settings and the removal of Qt's own options: the
 * defaults, values given as "--name value" or "--name=value", refusals with a message for bad or
 * out-of-range values, help that names every option, which options were given and whether to
 * remember them. A helper adds the program name each time and passes the password separately from
 * the argument list. WithoutQtOptions is checked on its own and through ParseCommandLine, which
 * also records whether a style was given.
 */
#include <gtest/gtest.h>

#include "app/AppSettings.h"

namespace {
SettingsParse Parse(QStringList args, AppSettings& s, QString& message,
                    QString password = QString()) {
    // Argument 0 is the program name, so it is put first and the parser never sees an option
    // there.
    args.prepend(QStringLiteral("diduvoz"));
    return ParseCommandLine(args, password, s, message);
}
}  // namespace

TEST(Settings, DefaultsAndOverrides) {
    AppSettings s;
    QString message;
    // With no arguments and no password the defaults hold, including a default password.
    ASSERT_EQ(Parse({}, s, message), SettingsParse::Run);
    EXPECT_EQ(s.user, "admin");
    EXPECT_EQ(s.password, "580297");
    EXPECT_EQ(s.longPort, "8080");
    EXPECT_EQ(s.shortPort, "80");

    AppSettings o;
    ASSERT_EQ(
        Parse({"--ip", "127.0.0.1", "--user", "root", "--long-port", "9000", "--short-port=81"}, o,
              message, QStringLiteral("s3cret")),
        SettingsParse::Run);
    EXPECT_EQ(o.ip, "127.0.0.1");
    EXPECT_EQ(o.user, "root");
    // The password comes from the separate argument, not from the command line.
    EXPECT_EQ(o.password, "s3cret");
    EXPECT_EQ(o.longPort, "9000");
    EXPECT_EQ(o.shortPort, "81");
    // This reads the defaults object s, whose reply timeout has stayed at 10 seconds; o is changed
    // after it.
    EXPECT_EQ(s.replyTimeoutSeconds, 10);
    ASSERT_EQ(Parse({"--reply-timeout", "2.5"}, o, message), SettingsParse::Run);
    // A fractional reply timeout is kept as given.
    EXPECT_EQ(o.replyTimeoutSeconds, 2.5);
    EXPECT_EQ(s.quietSeconds, 60);
    ASSERT_EQ(Parse({"--quiet-seconds", "5"}, o, message), SettingsParse::Run);
    EXPECT_EQ(o.quietSeconds, 5);
}

TEST(Settings, BadInputIsAnErrorAndHelpExplainsEveryOption) {
    struct Case {
        QStringList args;
        SettingsParse expected;
    };
    // Ports must be whole numbers from 1 to 65535: "80a", "-1", an empty value, "85337" and "0"
    // are all refused.
    const Case cases[] = {
        {{"--long-port", "80a"}, SettingsParse::Error},
        {{"--short-port", "-1"}, SettingsParse::Error},
        {{"--short-port", ""}, SettingsParse::Error},
        {{"--long-port", "85337"}, SettingsParse::Error},
        {{"--short-port", "0"}, SettingsParse::Error},
        {{"--bogus"}, SettingsParse::Error},
        {{"stray"}, SettingsParse::Error},
        {{"--reply-timeout", "0"}, SettingsParse::Error},
        {{"--reply-timeout", "soon"}, SettingsParse::Error},
        {{"--quiet-seconds", "-1"}, SettingsParse::Error},
        {{"--quiet-seconds", "1.5"}, SettingsParse::Error},
        {{"--help"}, SettingsParse::Help},
    };
    for (const Case& c : cases) {
        AppSettings s;
        QString message;
        EXPECT_EQ(Parse(c.args, s, message), c.expected) << c.args.join(' ').toStdString();
        // Every outcome carries a message, the help text as well as each error.
        EXPECT_FALSE(message.isEmpty());
    }
    AppSettings s;
    QString help;
    Parse({"--help"}, s, help);
    // The help must name every option and the password's environment variable.
    for (const char* word : {"--ip", "--user", "--long-port", "--short-port", "--reply-timeout",
                             "--quiet-seconds", "DIDUVOZ_PASSWORD"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

// The edges are the command line's too (common/Limits.h); the refusals name them.
TEST(Settings, TimeLimitsAtTheirEdges) {
    const struct {
        QStringList args;
        // A null refusal marks a value that must be taken; otherwise the exact message is
        // expected, naming the value and the allowed range.
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {{"--reply-timeout", "0.001"}, nullptr},
        {{"--reply-timeout", "86400"}, nullptr},
        {{"--reply-timeout", "0.0009"},
         "--reply-timeout takes a number of seconds from 0.001 to 86400, not \"0.0009\"."},
        {{"--reply-timeout", "86400.5"},
         "--reply-timeout takes a number of seconds from 0.001 to 86400, not \"86400.5\"."},
        {{"--quiet-seconds", "0"}, nullptr},
        {{"--quiet-seconds", "86400"}, nullptr},
        {{"--quiet-seconds", "86401"},
         "--quiet-seconds takes a whole number of seconds from 0 to 86400, not \"86401\"."},
    };
    for (const auto& c : cases) {
        AppSettings s;
        QString message;
        const SettingsParse parsed = Parse(c.args, s, message);
        EXPECT_EQ(parsed, c.refusal ? SettingsParse::Error : SettingsParse::Run)
            << c.args.join(' ').toStdString();
        if (c.refusal) {
            EXPECT_EQ(message.toStdString(), c.refusal);
        }
    }
}

TEST(Settings, WhatTheCommandLineGaveAndWhereToRemember) {
    AppSettings plain;
    QString message;
    ASSERT_EQ(Parse({}, plain, message), SettingsParse::Run);
    EXPECT_TRUE(plain.given.isEmpty());
    EXPECT_TRUE(plain.remember);
    EXPECT_TRUE(plain.configFile.isEmpty());

    AppSettings s;
    ASSERT_EQ(Parse({"--ip", "127.0.0.1", "--short-port", "81", "--data-dir", "/tmp/d",
                     "--no-remember", "--config", "/tmp/c.conf"},
                    s, message, QStringLiteral("pw")),
              SettingsParse::Run);
    // The given list follows the order of the options on the line, with the password at the end
    // because it was supplied; "no-remember" and "config" are not in it.
    EXPECT_EQ(s.given, (QStringList{"ip", "short-port", "data-dir", "password"}));
    EXPECT_FALSE(s.remember);
    EXPECT_EQ(s.configFile, "/tmp/c.conf");
}

// Qt's own options are Qt's: they never reach our parser, whatever their form.
TEST(Settings, QtOptionsAreLeftToQt) {
    const struct {
        QStringList args;
        QStringList kept;
        bool style;
    } cases[] = {
        {{"-style", "fusion", "--ip", "1.2.3.4"}, {"--ip", "1.2.3.4"}, true},
        {{"--style=windows"}, {}, true},
        {{"-stylesheet", "a.qss", "-reverse", "-platform", "offscreen"}, {}, false},
        {{"--ip", "-style"}, {"--ip"}, true},  // a trailing option without its value
        {{"-styles", "x", "--user", "style"}, {"-styles", "x", "--user", "style"}, false},
        {{"-bogus"}, {"-bogus"}, false},
    };
    for (const auto& c : cases) {
        // Starting from the opposite of the expected value shows that WithoutQtOptions sets the
        // flag either way, not merely leaves it.
        bool style = !c.style;
        QStringList args = c.args;
        args.prepend(QStringLiteral("diduvoz"));
        QStringList kept = c.kept;
        kept.prepend(QStringLiteral("diduvoz"));
        // A Qt option and its value are removed together, whether written with one dash, two
        // dashes or "=", while a near-miss such as "-styles", or "style" as a value, is kept.
        EXPECT_EQ(WithoutQtOptions(args, &style), kept) << c.args.join(' ').toStdString();
        EXPECT_EQ(style, c.style) << c.args.join(' ').toStdString();
    }
    AppSettings s;
    QString message;
    EXPECT_EQ(Parse({"-style", "fusion", "--user", "root"}, s, message), SettingsParse::Run);
    EXPECT_TRUE(s.styleGiven);
    EXPECT_EQ(s.user, "root");
    // An unknown option that Qt does not take still reaches the parser and is refused.
    EXPECT_EQ(Parse({"-style", "fusion", "-bogus"}, s, message), SettingsParse::Error);
}
