/*
 * Tests the expansion of {{name}} variables in plan text and the reading of environment files into
 * a set of variables. Expand replaces each variable once from a given map and reports unknown
 * names and unclosed braces as errors. LoadEnvironmentFile merges a file into an existing
 * Environment, so files loaded later override earlier ones, and on any error it leaves the values
 * as they were. The error tests check the exact messages, which give the file and line number.
 */
#include <gtest/gtest.h>

#include <string>

#include "plan/Variables.h"
#include "tests/TestDir.h"

TEST(PlanVariables, ExpandReplacesEveryNameOnce) {
    const plan::Variables variables = {
        {"address", "127.0.0.1"},
        {"id", "7"},
        {"a.b-c_d", "dotted"},
        {"evil", "{{id}}"},  // as a device could send it into a capture
        {"empty", ""},
    };
    struct Case {
        const char* text;
        const char* expanded;
    };
    // The expected results show that spaces inside the braces are trimmed, names may hold dots,
    // dashes and underscores, and an empty value expands to nothing.
    const Case cases[] = {
        {"no variables", "no variables"},
        {"http://{{address}}/item/{{id}}", "http://127.0.0.1/item/7"},
        {"{{ id }}{{id}}", "77"},
        {"{{a.b-c_d}}", "dotted"},
        {"[{{empty}}]", "[]"},
        {"{{evil}}", "{{id}}"},
        {"{ {id} } and }} alone", "{ {id} } and }} alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto expanded = plan::Expand(c.text, variables);
        ASSERT_TRUE(expanded) << plan::ExpandErrorMessage(expanded.error());
        EXPECT_EQ(expanded.value(), c.expanded);
    }
}

TEST(PlanVariables, ExpandNamesWhatIsMissing) {
    struct Case {
        const char* text;
        const char* message;
    };
    // An opening pair with no name, or with no closing pair after it, is an error rather than
    // literal text.
    const Case cases[] = {
        {"a {{nobody}} b",
         "no variable named 'nobody' (set it with default, an environment file, "
         "--var or a capture)"},
        {"a {{id", "'{{' without a variable name and a closing '}}'"},
        {"{{ }}", "'{{' without a variable name and a closing '}}'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto expanded = plan::Expand(c.text, {{"id", "1"}});
        ASSERT_FALSE(expanded);
        EXPECT_EQ(plan::ExpandErrorMessage(expanded.error()), c.message);
    }
}

TEST(PlanEnvironment, LaterFilesOverrideEarlierOnes) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // Lines are NAME = VALUE with spaces around the equals sign allowed, and quotes keep the
    // spaces inside a value.
    const std::string site = dir.Write("site.env",
                                       "# the site's defaults\n"
                                       "user = operator\n"
                                       "short_port = 80\n"
                                       "auth = digest\n"
                                       "greeting = \"  hello  \"\n"
                                       "ca_file = certs/site.pem\n");
    // The second file starts with a UTF-8 byte order mark and ends some lines with CRLF, and it
    // must read just as the first does.
    const std::string cam = dir.Write("cams/cam7.env",
                                      "\xEF\xBB\xBF"
                                      "address=192.0.2.7\r\n"
                                      "short_port = 8081\r\n"
                                      "https = yes\n"
                                      "reply_timeout = 2.5\n"
                                      "ca_file = /etc/ssl/cam7.pem\n"
                                      "room = lobby\n");
    plan::Environment env;
    auto first = plan::LoadEnvironmentFile(site, env);
    ASSERT_TRUE(first) << plan::EnvironmentErrorMessage(first.error());
    auto second = plan::LoadEnvironmentFile(cam, env);
    ASSERT_TRUE(second) << plan::EnvironmentErrorMessage(second.error());
    // short_port and ca_file come from the later file and replace the earlier values; the rest are
    // the union of both files.
    const plan::Variables expected = {
        {"address", "192.0.2.7"},  {"auth", "digest"},     {"ca_file", "/etc/ssl/cam7.pem"},
        {"greeting", "  hello  "}, {"https", "yes"},       {"reply_timeout", "2.5"},
        {"room", "lobby"},         {"short_port", "8081"}, {"user", "operator"},
    };
    EXPECT_EQ(env.values, expected);
    // reply_timeout is a setting of the device connection, while a name such as room is a plain
    // variable.
    EXPECT_TRUE(plan::IsDeviceSetting("reply_timeout"));
    EXPECT_FALSE(plan::IsDeviceSetting("room"));

    // A relative certificate file is found beside the file that names it.
    plan::Environment alone;
    ASSERT_TRUE(plan::LoadEnvironmentFile(site, alone));
    // A relative certificate path resolves against the directory of the file that names it, not
    // the working directory.
    EXPECT_EQ(alone.values["ca_file"], dir / "certs/site.pem");
}

TEST(PlanEnvironment, MistakesNameTheLineAndLeaveTheValuesAlone) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    struct Case {
        const char* text;
        const char* message;  // after "FILE:"
    };
    // The checks run in this order: no passwords; NAME = VALUE form and name syntax; names set
    // twice; upper-case setting names; port, yes/no and timeout ranges; empty values; and names
    // the run sets itself.
    const Case cases[] = {
        {"user = a\nPassWord = secret\n",
         "2: a password is never read from an environment file: give it in the DIDUVOZ_PASSWORD "
         "environment variable, in an owner-only file named by --password-file FILE, or (in the "
         "window) from the keyring"},
        {"just words\n", "1: expected 'NAME = VALUE'"},
        {"2x = 1\n",
         "1: expected a name before '=', not '2x' (a letter or _, then letters, "
         "digits, _ . -)"},
        {"a = 1\n\na = 2\n", "3: 'a' is set twice (first on line 1)"},
        {"Address = 127.0.0.1\n", "1: write the setting 'address' in lower case"},
        {"long_port = 70000\n", "1: long_port must be a port number from 1 to 65535, not '70000'"},
        {"https = true\n", "1: https must be yes or no, not 'true'"},
        {"reply_timeout = 0\n",
         "1: reply_timeout must be a number of seconds from 0.001 to 86400, not '0'"},
        {"reply_timeout = 5s\n",
         "1: reply_timeout must be a number of seconds from 0.001 to 86400, not '5s'"},
        {"address =\n", "1: address needs a value"},
        {"authorization = Basic eDp5\n",
         "1: 'authorization' is set by the run, never by an environment file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = dir.Write("bad.env", c.text);
        plan::Environment env;
        // A value set before the load shows that a failed load neither adds to nor removes from
        // the environment.
        env.values["kept"] = "yes";
        auto loaded = plan::LoadEnvironmentFile(file, env);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(plan::EnvironmentErrorMessage(loaded.error()), file + ":" + c.message);
        EXPECT_EQ(env.values, (plan::Variables{{"kept", "yes"}}));
    }

    plan::Environment env;
    // A file that cannot be opened gives the path and the system's error text.
    auto missing = plan::LoadEnvironmentFile(dir / "none.env", env);
    ASSERT_FALSE(missing);
    EXPECT_EQ(plan::EnvironmentErrorMessage(missing.error()),
              dir / "none.env" + ": cannot read the environment file: No such file or directory");
    // The file is all '#' lines, so it would read without error; being one byte over 1 MiB is the
    // only reason it fails.
    const std::string big = dir.Write("big.env", std::string(1024 * 1024 + 1, '#'));
    auto tooBig = plan::LoadEnvironmentFile(big, env);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().message, "the environment file is larger than 1024 KiB");
}
