// The generated completion scripts, run by the shells themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "tests/TestDir.h"

namespace {

// Folder of the generated scripts, with bash/, zsh/ and fish/ below it.
const std::string kDir = DIDUVOZ_COMPLETIONS_DIR;

// Splits on newlines and sorts, so completions compare regardless of order; every expected list is
// written sorted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// bash's own completion of the command line `words`, the last word being completed.
std::vector<std::string> Complete(const std::string& program, const std::vector<std::string>& words,
                                  const std::string& function) {
    // bash -c takes the argument after the script text as $0, here the completion script, and the
    // rest as the words; COMP_CWORD is the last word's index, so for {cli, "s"} it is 1. The
    // function's COMPREPLY is printed one per line.
    std::vector<std::string> args = {
        "--norc", "-c",
        "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && " + function +
            " && printf '%s\\n' \"${COMPREPLY[@]}\"",
        kDir + "/bash/" + program};
    args.insert(args.end(), words.begin(), words.end());
    const CliResult run = RunCli(args, {}, 15000, "/bin/bash");
    EXPECT_EQ(run.status, 0) << run.err;
    // Any output on stderr, a bash warning included, fails the case.
    EXPECT_EQ(run.err, "");
    std::vector<std::string> found = Lines(run.out);
    // printf with an empty COMPREPLY still prints one blank line; dropping it makes no completions
    // compare equal to {}.
    found.erase(std::remove(found.begin(), found.end(), ""), found.end());
    return found;
}

// Brackets make an empty word visible in failure messages.
std::string Show(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += "[" + w + "]";
    return out;
}

// The words typed after the program's name, the last being completed; exactly is the sorted full
// list expected.
struct Case {
    std::vector<std::string> words;  // after the program's name
    std::vector<std::string> exactly;
};

// Each test gets its own TestDir, filled by SetUp; the ASSERT there stops the test if the folder
// wasn't made.
class ShellCompletion : public ::testing::Test {
protected:
    // Lays out a data folder whose names stand apart from the built-in ones; the cases expect
    // ZzGetName from the & file name, ZzGetStream from ZzGetStream_ch, and ZzHeat and ZzMotion
    // from the subscription files.
    void SetUp() override {
        ASSERT_TRUE(dir.made());
        // "Zz": apart from the built-in sample interfaces, which every data folder lists too.
        dir.Write("data/protocol_short/Device/ZzGetName&ZzSetName.xml", "x");
        dir.Write("data/protocol_short/Device/ZzGetLog.xml", "x");
        dir.Write("data/protocol_short/Video/ZzGetStream_ch.xml", "x");
        dir.Write("data/protocol_long/Subscribe/SUBSCRIBE_ZzMotion_test.xml", "x");
        dir.Write("data/protocol_long/Subscribe/SUBSCRIBE_ZzHeat_test.xml", "x");
        // smoke.plan, notes.txt and the more folder let the cases tell plan, any-file and folder
        // completion apart.
        dir.Write("plans/smoke.plan", "x");
        dir.Write("plans/notes.txt", "x");
        std::filesystem::create_directories(dir / "plans/more");
    }
    TestDir dir{"diduvoz-completion"};
};

TEST_F(ShellCompletion, BashCompletesCommandsOptionsAndChoices) {
    // Expected lists must match exactly, not just contain the names.
    const Case cases[] = {
        {{""}, {"discover", "fleet", "help", "list", "long", "run", "short"}},
        {{"s"}, {"short"}},
        // An option's value is skipped, not taken for the command.
        {{"--ip", "10.0.0.1", "s"}, {"short"}},
        {{"--ip=10.0.0.1", "l"}, {"list", "long"}},
        // Only the settings stand before a command; a command adds its own options.
        {{"--i"}, {"--ip"}},
        {{"short", "--i"}, {"--insecure", "--ip"}},
        {{"discover", "--i"}, {"--interface", "--ip", "--ipv4", "--ipv6"}},
        // run takes short's connection options but refuses --request-file and --pair.
        {{"run", "--re"},
         {"--repeat", "--reply-timeout", "--report-json", "--report-junit", "--report-tap"}},
        {{"short", "--re"}, {"--reply-timeout", "--request-file"}},
        {{"fleet", "devices", "run", "--p"}, {"--password-file"}},
        {{"short", "--p"}, {"--pair", "--pair-edit"}},
        {{"fleet", "devices", "long", "--f"}, {"--for", "--full"}},
        {{"short", "--auth", ""}, {"auto", "basic", "digest"}},
        // "--auth=d" as bash splits it at "=", and as one word.
        {{"short", "--auth", "=", "d"}, {"digest"}},
        {{"short", "--auth", "="}, {"auto", "basic", "digest"}},
        {{"short", "--auth=b"}, {"--auth=basic"}},
        {{"fleet", "devices", ""}, {"long", "run", "short"}},
        // --password-file goes with fleet and run only; fleet takes no --ip.
        {{"list", "--json", "-"},
         {"--data-dir", "--help", "--ip", "--json", "--long", "--long-port", "--raw", "--short",
          "--short-port", "--user", "--version", "-h"}},
        {{"fleet", "devices", "short", "--i"}, {"--insecure"}},
    };
    for (const Case& c : cases) {
        // The first word is the program as typed, here the CLI's full path.
        std::vector<std::string> words = {DIDUVOZ_CLI_PATH};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(Complete("diduvoz-cli", words, "_diduvoz_cli"), c.exactly) << Show(c.words);
    }
}

TEST_F(ShellCompletion, BashCompletesInterfaceNamesAndFiles) {
    const std::string data = dir / "data";
    const std::string plans = dir / "plans/";
    // A missing data folder gives no names; under run, notes.txt isn't offered but the more folder
    // is, while --report-junit offers any file.
    const Case cases[] = {
        {{"--data-dir", data, "short", "Zz"}, {"ZzGetLog", "ZzGetName", "ZzGetStream"}},
        {{"short", "--data-dir=" + data, "ZzGetN"}, {"ZzGetName"}},
        {{"--data-dir", data, "long", "--for", "3", "SetSubscribe", "Zz"}, {"ZzHeat", "ZzMotion"}},
        {{"--data-dir", data, "fleet", "devices", "short", "ZzGetL"}, {"ZzGetLog"}},
        {{"--data-dir", dir / "nowhere", "short", ""}, {}},
        // A plan is a *.plan file or a folder on the way to one.
        {{"run", plans}, {plans + "more", plans + "smoke.plan"}},
        {{"run", "--report-junit", plans + "n"}, {plans + "notes.txt"}},
        {{"--data-dir", plans + "m"}, {plans + "more"}},
        {{"fleet", plans + "s"}, {plans + "smoke.plan"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {DIDUVOZ_CLI_PATH};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(Complete("diduvoz-cli", words, "_diduvoz_cli"), c.exactly) << Show(c.words);
    }
}

TEST_F(ShellCompletion, BashCompletesTheSimulatorsOptions) {
    const std::string plans = dir / "plans/";
    // Simulator options: values of --bind, --short-shape and --digest come from fixed lists, --tls
    // completes two file names before options again, and --long-port offers nothing.
    const Case cases[] = {
        {{"--no-"}, {"--no-long", "--no-short"}},
        {{"--bind", ""}, {"127.0.0.1", "::1"}},
        {{"--short-shape", "in"}, {"invalid-utf8"}},
        // --digest may stand without its value.
        {{"--digest", ""}, {"MD5", "SHA-256"}},
        {{"--digest", "--no-s"}, {"--no-short"}},
        {{"--digest", "--bind", ""}, {"127.0.0.1", "::1"}},
        // --tls takes two files.
        {{"--tls", plans + "s"}, {plans + "smoke.plan"}},
        {{"--tls", "cert.pem", plans + "n"}, {plans + "notes.txt"}},
        {{"--tls", "cert.pem", "key.pem", "--no-l"}, {"--no-long"}},
        {{"--record", plans + "m"}, {plans + "more"}},
        {{"--long-port", ""}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"diduvoz-devicesim"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(Complete("diduvoz-devicesim", words, "_diduvoz_devicesim"), c.exactly)
            << Show(c.words);
    }
}

// zsh's completion needs its line editor: its own compadd, _files and _directories stand in, so
// the script's walk over the line and its lookups run in zsh itself.
std::vector<std::string> ZshComplete(const std::string& program, std::vector<std::string> words) {
    // compadd prints what it is given after its options, and with -a prints the named array's
    // elements through ${(P)1}; compset does nothing; _files and _directories print the markers
    // "(files)" and "(folders)". words gets every argument after the script path and CURRENT its
    // count, the last word's index in zsh's 1-based arrays.
    const std::string stubs =
        "compadd() { while [[ $1 == -* ]]; do if [[ $1 == -a ]]; then shift; "
        "print -l -- ${(P)1}; shift; continue; fi; [[ $1 == -- ]] && { shift; break; }; shift; "
        "done; print -l -- \"$@\"; }; compset() { :; }; _files() { print -- '(files)'; }; "
        "_directories() { print -- '(folders)'; }; "
        "words=(\"${@:2}\"); CURRENT=$#words; source \"$1\"";
    // -f skips startup files; "zsh" fills $0, so $1 is the script and the words follow.
    std::vector<std::string> args = {"-f", "-c", stubs, "zsh", kDir + "/zsh/_" + program};
    args.insert(args.end(), words.begin(), words.end());
    const CliResult run = RunCli(args, {}, 15000, "/usr/bin/zsh");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return Lines(run.out);
}

// fish completes a line without a terminal (complete -C); its descriptions are cut off.
std::vector<std::string> FishComplete(const std::string& program, const std::string& line) {
    // complete -C prints each candidate, a tab and its description; the script is $argv[1] and the
    // line $argv[2].
    const CliResult run = RunCli({"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                                  kDir + "/fish/" + program + ".fish", line},
                                 {}, 15000, "/usr/bin/fish");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> found = Lines(run.out);
    // Keeps only the text before the tab, dropping the description.
    for (std::string& f : found) f = f.substr(0, f.find('\t'));
    return found;
}

TEST_F(ShellCompletion, ZshWalksTheLineAsBashDoes) {
    // Skipped, not failed, where zsh isn't installed.
    if (!std::filesystem::exists("/usr/bin/zsh"))
        GTEST_SKIP() << "no zsh (scripts/setup installs it)";
    const std::string data = dir / "data";
    // The compadd stub doesn't filter by what has been typed, so "--auth=b" expects all three
    // choices.
    const Case cases[] = {
        {{"--ip", "10.0.0.1", ""}, {"discover", "fleet", "help", "list", "long", "run", "short"}},
        {{"short", "--auth", ""}, {"auto", "basic", "digest"}},
        {{"short", "--auth=b"}, {"auto", "basic", "digest"}},
        {{"fleet", "devices", ""}, {"long", "run", "short"}},
        {{"fleet", ""}, {"(files)"}},
        {{"--data-dir", ""}, {"(folders)"}},
        {{"--data-dir", data, "long", ""}, {"ZzHeat", "ZzMotion"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {DIDUVOZ_CLI_PATH};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // Only the data-dir case has four words, so only its names lacking the Zz prefix are
        // dropped.
        std::vector<std::string> found = ZshComplete("diduvoz-cli", words);
        // The data folder adds the built-in sample subscriptions; zsh itself would match "Zz".
        if (c.words.size() == 4)
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [](const std::string& w) { return w.rfind("Zz", 0) != 0; }),
                        found.end());
        EXPECT_EQ(found, c.exactly) << Show(c.words);
    }
    // After --tls and its first file, the second file goes to _files.
    EXPECT_EQ(ZshComplete("diduvoz-devicesim", {"diduvoz-devicesim", "--tls", "a.pem", ""}),
              std::vector<std::string>{"(files)"});
}

TEST_F(ShellCompletion, FishCompletesTheSameLines) {
    if (!std::filesystem::exists("/usr/bin/fish"))
        GTEST_SKIP() << "no fish (scripts/setup installs it)";
    // Trailing space so each line's words start after the program.
    const std::string cli = std::string(DIDUVOZ_CLI_PATH) + " ";
    const std::string data = dir / "data";
    const struct {
        std::string program, line;
        std::vector<std::string> exactly;
    } cases[] = {
        {"diduvoz-cli", cli + "--ip 10.0.0.1 s", {"short"}},
        {"diduvoz-cli", cli + "short --auth ", {"auto", "basic", "digest"}},
        {"diduvoz-cli", cli + "short --i", {"--insecure", "--ip"}},
        {"diduvoz-cli", cli + "fleet devices ", {"long", "run", "short"}},
        {"diduvoz-cli",
         cli + "--data-dir " + data + " short Zz",
         {"ZzGetLog", "ZzGetName", "ZzGetStream"}},
        {"diduvoz-cli",
         cli + "--data-dir=" + data + " fleet devices long Zz",
         {"ZzHeat", "ZzMotion"}},
        {"diduvoz-devicesim", "diduvoz-devicesim --digest ", {"MD5", "SHA-256"}},
        {"diduvoz-devicesim", "diduvoz-devicesim --no-", {"--no-long", "--no-short"}},
    };
    // Each line is completed in a fresh fish and compared whole.
    for (const auto& c : cases) EXPECT_EQ(FishComplete(c.program, c.line), c.exactly) << c.line;
}

// zsh and fish only read the scripts here: their completion needs a terminal.
TEST(ShellCompletionSyntax, ZshAndFishReadTheScripts) {
    const struct {
        const char* shell;
        const char* file;
    } scripts[] = {{"/usr/bin/zsh", "zsh/_diduvoz-cli"},
                   {"/usr/bin/zsh", "zsh/_diduvoz-devicesim"},
                   {"/usr/bin/fish", "fish/diduvoz-cli.fish"},
                   {"/usr/bin/fish", "fish/diduvoz-devicesim.fish"}};
    int checked = 0;
    for (const auto& s : scripts) {
        if (!std::filesystem::exists(s.shell)) continue;
        // -n parses the script without running it.
        const CliResult run = RunCli({"-n", kDir + "/" + s.file}, {}, 15000, s.shell);
        EXPECT_EQ(run.status, 0) << s.file << ": " << run.err;
        ++checked;
    }
    // With no shell found nothing was checked, so the test reports a skip instead of passing.
    if (checked == 0)
        GTEST_SKIP() << "neither zsh nor fish is installed (scripts/setup installs them)";
}

}  // namespace
