/*
 * Turns the console's argument list into a filled CliOptions. CCommandLine declares every option
 * once with the CLI11 library. The settings sit on the program, and each command's options sit in
 * an option group that is also on the program, so they may stand before or after the command word.
 * ParseCliArgs first rewrites each "--name=" into a name and an empty word, lets the library
 * parse, and maps its exceptions to the user's sentences. Judge then checks placement and
 * combinations and copies each command's words into CliOptions. CliHelpText and
 * VisitCliDeclarations build a throwaway CCommandLine over default options to expose the help text
 * and the declarations.
 */
#include "CliOptions.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "common/Limits.h"
#include "common/PortNumber.h"

namespace {

// Accepts text that strtod reads to its very end as a finite, non-negative number. For example
// "1.5" passes, while "1.5s" stops at 's', "inf" is not finite and "1e400" sets ERANGE. An empty
// string is refused first because strtod would read it as 0 with end already at the terminator.
bool IsSeconds(const std::string& text) {
    if (text.empty()) return false;
    // strtod reports overflow only through errno, so it is cleared here so that a value left by an
    // earlier call cannot refuse this text.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v) && v >= 0;
}

// The text is converted a second time because IsSeconds returns only whether it is valid, not the
// number; the allowed range is whatever reply_timeout::InRange defines.
bool IsReplyTimeout(const std::string& text) {
    return IsSeconds(text) && reply_timeout::InRange(std::strtod(text.c_str(), nullptr));
}

// Decimal only: the library would read "010" as octal, so the accepted text is rewritten.
bool IsCount(std::string& text) {
    // Requiring a digit first refuses what strtol would otherwise skip or accept: leading blanks,
    // a sign ("-3", "+3") and so on. The v < 1 test then refuses "0", and ERANGE refuses a count
    // too large for long.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1) return false;
    // The text is rewritten in place because IsCount serves as a transform, so the library
    // converts the rewritten word: "010" becomes "10", not octal 8.
    text = std::to_string(v);
    return true;
}

// A value check whose complaint is the whole sentence the user sees; the library would prefix
// it with the option's name, so the sentence is kept aside in `reason` as well.
CLI::Validator Takes(std::string& reason, const std::string& name, const std::string& what,
                     std::function<bool(std::string&)> ok, const char* ending = "") {
    // The lambda holds reason by reference, so the string must outlive the validator; both are
    // members of the same CCommandLine. An empty return accepts the value. For example,
    // --until-events abc stores "--until-events takes a positive whole number, not \"abc\"" in
    // reason. The port checks pass "." as ending to finish the sentence. The empty second argument
    // is the validator's description, so nothing is added to the option's help line.
    return CLI::Validator(
        [&reason, name, what, ok = std::move(ok), ending](std::string& value) -> std::string {
            if (ok(value)) return {};
            reason = name + " takes " + what + ", not \"" + value + "\"" + ending;
            return reason;
        },
        "");
}

// The program's description, given to the App constructor and printed at the head of the help.
const char* const kDescription =
    "DidUvoz Console without a window: the same catalogue, short connection and long\n"
    "connection as the window, for scripts and unattended device tests.";

// The help of the short command; the command itself only parses here, and the behaviour described
// is carried out elsewhere.
const char* const kShortNotes =
    "Composes the request of the short-kind interface NAME as a click does,\n"
    "sends it as \"Short connect send\" does and prints the reply as received.\n"
    "A reply that breaks off (connection reset, shorter than its\n"
    "Content-Length, broken chunks, two differing Content-Length values) is\n"
    "printed as far as it came, with a note on standard error; it is never\n"
    "taken as a success and never sent on as a paired request.";

// The help of the long command, which also explains the forms a SUBSCRIPTION word may take.
const char* const kLongNotes =
    "Connects to the long port and sends each subscription, built as the\n"
    "window builds it from its file, in the order given. Before each one\n"
    "after the first it waits for a reply (at most --reply-wait seconds)\n"
    "so that a learnt server address is put in. Then prints every\n"
    "message received, with a local time stamp and its kind (reply or pushed),\n"
    "writes ApiLog.txt (its owner's alone, mode 0600; the previous one is kept\n"
    "as ApiLog.1.txt) and saves smart-event pictures under pic/.\n"
    "Runs until --for SECONDS have passed since the connect, N pushed messages\n"
    "have arrived (--until-events), the device closes the connection,\n"
    "SIGINT/SIGTERM (Ctrl-C) or standard output is closed (| head); the log\n"
    "and pictures are always complete.\n"
    "A SUBSCRIPTION is an interface name (\"SetSubscribe\": the first file\n"
    "SUBSCRIBE_SetSubscribe_test.xml in the modules of protocol_long, in\n"
    "order), a file stem (\"SUBSCRIBE_SetSubscribe_test\"), MODULE/NAME or\n"
    "MODULE/STEM within protocol_long, or a path to an .xml file.";

// The help of fleet. The DEVICES file and the password sources it names are read elsewhere; here
// only the file name and the mode word are taken.
const char* const kFleetNotes =
    "fleet DEVICES long SUBSCRIPTION... | fleet DEVICES short NAME |\n"
    "fleet DEVICES run PLAN...\n"
    "Runs long, short or run, with their options, for every device of the file\n"
    "DEVICES in one process. DEVICES has one device a line, five fields\n"
    "separated by blanks: NAME ADDRESS LONGPORT SHORTPORT USER (blank lines\n"
    "and # lines skipped). NAME (1 to 64 of A-Z a-z 0-9 . _ -) is also the\n"
    "device's data folder: <data-dir>/NAME/ApiLog.txt and pic/. Passwords come\n"
    "from --password-file, else DIDUVOZ_PASSWORD, else the default. Every\n"
    "output line names its device; at the end one summary line per device\n"
    "and a total. long and run hold all devices on one event-loop thread;\n"
    "short runs their exchanges on 8 worker threads. run writes one JUnit\n"
    "suite per device and each device's own <data-dir>/NAME/report.xml.";

// The help of discover; its --timeout range and the --ipv4/--ipv6 exclusion are checked in this
// file.
const char* const kDiscoverNotes =
    "Finds devices with WS-Discovery: probes out of every interface that is up\n"
    "and can multicast, over IPv4 and IPv6, three times with random delays,\n"
    "and listens for replies and Hello/Bye announcements until --timeout. One\n"
    "line per device as it answers: its endpoint, transport addresses, name,\n"
    "hardware, location, the interface and \"other subnet\" when the reply came\n"
    "from outside that interface's subnet. Exit status 1 when none answered.";

// The help of run. Its option checks are in TakeRunPlans, and the plans themselves are read
// elsewhere.
const char* const kRunNotes =
    "Runs test plans (docs/plans.md) against one device: each step sends a\n"
    "catalogue interface, a Get->Set pair, a subscription or an inline request\n"
    "and judges the reply and the pushed messages. One line per step (PASS,\n"
    "FAIL, ERROR, SKIP) and a summary; --json gives JSON lines instead.\n"
    "Device settings come from the options, else the --env files (address,\n"
    "short_port, long_port, user, auth, https, ca_file, reply_timeout), else the\n"
    "defaults; the password from --password-file (its \"ADDRESS PASSWORD\" or\n"
    "\"* PASSWORD\" line), else DIDUVOZ_PASSWORD, else the default. Reports\n"
    "mask the password and credentials. Every interface and subscription the\n"
    "plans name is checked before anything is sent.";

// The footer is a std::string rather than a literal because it embeds device_defaults::kPassword,
// so it is assembled once at static initialisation. The exit statuses it lists are set by the code
// that runs each command, not by this parser.
const std::string kFooter = std::string(R"(Environment:
  DIDUVOZ_PASSWORD    the password (default )") +
                            device_defaults::kPassword +
                            R"(); kept out of process listings

Output:
  Text: short prints each reply as received (a line break added when it does
  not end in one); long prints "[time] reply|pushed, N bytes" and the message.
  Control bytes other than TAB, CR and LF, DEL and the UTF-8 C1 controls (C2 80
  to C2 9F) are shown as \xHH (ESC as \x1b), so a device cannot drive the
  terminal; a backslash the device sent is shown as it is, so "\x1b" in the
  output may also be four characters the device sent: use --raw or --json to
  tell them apart. Module, interface and file names also show TAB, CR and LF
  as \xHH, so every listed name stays on its own line (with --raw too).
  ApiLog.txt always keeps every byte as received.
  JSON: every line is an object with a "kind": list gives "module" lines;
  short gives "request", "reply", "pair-request", "pair-reply"; long gives
  "request" (just before it is written), "reply", "pushed", "smart-event" (a
  pushed message over 20480 bytes, once its pictures are saved), "note",
  "closed" and a final "end" (with "pictures-not-kept" and "bytes-not-kept").
  A message's line has the fields the window's
  message history exports: "time", "direction" (sent or received),
  "connection" (short or long), "length" (its bytes), "path", "status"
  (replies), "smart-type" and "pictures" (smart events), "note" (notes and
  "closed"), and "text": the message as received (long: shortened unless
  --full). A request's text is left out (its Authorization value is the
  password in Base64); a paired request's is shown with it masked.
  Errors always go to standard error as text; with --json an "error" object
  with the same message and the exit status also goes to standard output.
  fleet: each line above names its device ("device" after "kind"; text
  "[time] NAME: reply, N bytes", errors "NAME: message"); then one
  "device-summary" line per device in DEVICES order and an "end" line with
  the totals.

Exit status:
  0  success: short got status 200 (and so did the paired request); long
     ended at its bound, on SIGINT/SIGTERM or a closed standard output;
     list and help; fleet: every device's own status was 0 (else fleet
     exits with the first non-zero one in DEVICES order)
  1  short: a status other than 200 (also after a device refused a Digest
     answer as stale twice: "... stopped after 2 answers instead of
     looping."); long: the run ended before the N pushed messages of
     --until-events arrived; discover: no device answered within --timeout
  2  usage error: bad command line (a port outside 1 to 65535 included),
     unreadable --request-file or --data-dir, a request text without request
     line or with an unusable URL; fleet: a bad DEVICES file or one that is
     not a regular file of at most 64 MiB, or a password file that others may
     read or write or that is not a regular file
  3  unknown interface or subscription, or its file is unreadable, empty or
     over 16 MiB (refused unread, with its size)
  4  the request's Host line does not match the device address
     ("The host header fields error.")
  5  the send failed, the request did not go out whole: short "Send fail,
     Please Check the IP/Username/Password/ShortPort !", or why: a name that
     does not resolve, a refused certificate or stalled TLS handshake
     (--https), a challenge followed by a close; long a failed connect or
     write ("Connect fail, ..." and "Send fail")
  6  long: the device closed the connection before the bound
  7  short --pair: no paired request was offered, or the --pair-edit command
     failed; nothing paired was sent
  8  short: the request went out whole but no whole reply came back: the
     reply broke off ("The reply broke off after N of M body bytes."), none
     came within --reply-timeout ("No reply within N s; the request was
     sent and may have been applied"), or the device closed or reset the
     connection or sent headers too large to read ("The device closed the
     connection without a reply; the request was sent and may have been
     applied"); do not simply send a Set or Reboot again
  9  long: the run went on, but received bytes or pictures could not be
     written (full or read-only data folder); each place and reason was
     said at once on standard error ("Received bytes not kept: cannot write
     PATH: REASON; ...", "Picture not kept: ...; the file was removed.").
     9 replaces 0, 1 and 6; any other status wins over it; run: a step could
     not keep its pictures or bytes
  10 run: a step's expectation did not hold (and no step erred; a step that
     erred gives the status of its failure above: 3, 4, 5, 6, 7, 8 or 9; a
     plan or environment file error, or an unknown variable, gives 2)
  130 run: stopped by SIGINT/SIGTERM before the last step
)";

// The options of short that run refuses, though it takes the short connection's settings.
const char* const kShortOnly[] = {"--pair", "--pair-edit", "--request-file"};
// The settings fleet takes from its devices file instead.
const char* const kDeviceSettings[] = {"--ip", "--user", "--long-port", "--short-port"};

// A command's options are shown under their own heading, laid out as the settings are.
class CHelpFormatter : public CLI::Formatter {
public:
    // An option group is an unnamed App, so a group gets its own heading laid out like the
    // settings, while named commands keep the library's layout.
    std::string make_expanded(const CLI::App* sub) const override {
        if (!sub->get_name().empty()) return CLI::Formatter::make_expanded(sub);
        return make_group(sub->get_group(), false, sub->get_options());
    }
    // The same fixed usage line is given for the program and for every command, whatever name the
    // library passes in.
    std::string make_usage(const CLI::App*, std::string) const override {
        return "\nUsage: diduvoz-cli [OPTIONS] COMMAND [ARGUMENTS] [OPTIONS]\n";
    }
};

// The whole command line, each option declared once with its check and its help. The settings
// belong to the program and may stand anywhere; the others belong to one command.
struct CCommandLine {
    // The root App; every command and option group below is owned by it, and the raw pointers stay
    // valid only as long as this object lives.
    CLI::App app{kDescription, "diduvoz-cli"};
    // Each command pointer is set in the constructor and tested after parsing with the App's bool
    // conversion, which is true when that command was given.
    CLI::App* list = nullptr;
    CLI::App* shortCmd = nullptr;
    CLI::App* longCmd = nullptr;
    CLI::App* fleet = nullptr;
    CLI::App* fleetLong = nullptr;
    CLI::App* fleetShort = nullptr;
    CLI::App* fleetRun = nullptr;
    CLI::App* runCmd = nullptr;
    CLI::Option_group* runOptions = nullptr;
    CLI::App* discoverCmd = nullptr;
    CLI::Option_group* discoverOptions = nullptr;
    // Positional words after discover collect here so that Judge can refuse them with its own
    // sentence.
    std::vector<std::string> discoverExtras;  // discover takes none
    CLI::App* help = nullptr;
    // Each command's options, declared on the program so that they may also stand before the
    // command word; one given with another command is reported afterwards.
    CLI::Option_group* listOptions = nullptr;
    CLI::Option_group* shortOptions = nullptr;
    CLI::Option_group* longOptions = nullptr;
    // Positional words the program itself receives, that is words that are not a known command,
    // reported as "Unknown command".
    std::vector<std::string> strays;      // words before the command
    std::vector<std::string> listExtras;  // list takes none
    // Set only by the list group's flags; Judge refuses both at once and otherwise derives the two
    // kinds from them.
    bool listShortOnly = false;
    bool listLongOnly = false;
    // Shared by short, long and fleet's long and short modes; only one command can be given, so
    // only one of them fills it.
    std::vector<std::string> names;       // short: one; long: one or more
    std::vector<std::string> fleetWords;  // the devices file, before long or short
    // Written by every failing value check through Takes and read by ParseCliArgs when the library
    // throws a ValidationError.
    std::string reason;                   // the last value check that failed

    // Options and the option-function lambdas write straight into o during parsing, so o must
    // outlive every parse of this object.
    explicit CCommandLine(CliOptions& o) {
        auto formatter = std::make_shared<CHelpFormatter>();
        formatter->column_width(34);
        app.formatter(formatter);
        app.set_help_flag("-h,--help", "show this help");
        app.set_version_flag("--version", "", "show the version");
        app.footer(kFooter);
        // Words and options the declarations do not take are judged afterwards, so that a
        // misplaced option is named with its command.
        app.allow_extras();
        // fallthrough lets an option that a command does not declare be taken by the program,
        // which is how settings and group options may follow the command word.
        app.fallthrough();
        // Zero commands are allowed here so that the library does not throw; Judge reports a
        // missing command with its own sentence.
        app.require_subcommand(0, 1);
        // With flag overrides disabled, "--json=false" is refused as an ArgumentMismatch, which
        // CountFault turns into "--json takes no value".
        app.option_defaults()->disable_flag_override();

        const std::string settings = "Options (anywhere on the line)";
        // Ports are stored as text and checked with port_number::Parse. The range sentence comes
        // from port_number::RangeText, and "." closes the complaint.
        auto port = [&](const std::string& name, std::string& target, const char* help) {
            app.add_option(name, target, help)
                ->type_name("PORT")
                ->capture_default_str()
                ->check(Takes(
                    reason, name, port_number::RangeText(),
                    [](std::string& v) { return port_number::Parse(v).has_value(); }, "."))
                ->group(settings);
        };
        // capture_default_str puts the current value of o.ip into the help, so help built over
        // default options shows the defaults.
        app.add_option("--ip", o.ip, "device address: IPv4, IPv6 or a host name")
            ->type_name("ADDRESS")
            ->capture_default_str()
            ->group(settings);
        app.add_option("--user", o.user, "user name")
            ->type_name("NAME")
            ->capture_default_str()
            ->group(settings);
        port("--long-port", o.longPort, "long-connection port");
        port("--short-port", o.shortPort, "short-connection port");
        app.add_option("--data-dir", o.dataDir,
                       "folder with protocol_short, protocol_long; ApiLog.txt and pic/ are\n"
                       "written there. Default: the executable's folder when it is\n"
                       "writable and not an installation; otherwise $XDG_DATA_HOME/DidUvoz\n"
                       "(~/.local/share/DidUvoz), which gets copies of the installed sample\n"
                       "trees on first start (\"list\" names the folder in use)")
            ->type_name("DIR")
            ->group(settings);
        app.add_flag("--json", o.json,
                     "one JSON object per line on standard output instead of text")
            ->group(settings);
        app.add_flag("--raw", o.raw,
                     "text mode: print what the device sent as received, control\n"
                     "bytes included (by default they are shown escaped, see Output)")
            ->group(settings);
        // Declared among the settings so it may stand anywhere, but Judge accepts it only with
        // fleet or run.
        app.add_option("--password-file", o.passwordFile,
                       "fleet: the devices' passwords, one \"NAME PASSWORD\" a line\n"
                       "(\"* PASSWORD\" for the others); only its owner may read it")
            ->type_name("F")
            ->group(settings);
        // A positional named "positional" in an empty group is hidden from the help; it only
        // catches stray words.
        app.add_option("positional", strays)->group("");
        // The help and version flags are moved under the settings heading so they are listed with
        // the other program-wide options.
        app.get_help_ptr()->group(settings);
        app.get_version_ptr()->group(settings);

        list = app.add_subcommand(
            "list",
            "The catalogue as the window shows it: modules in order, each with its\n"
            "interfaces (name, paired name, channel flag). Default: both kinds.");
        // Any word after list lands here, and Judge refuses it.
        list->add_option("positional", listExtras)->group("");
        // The group is added to the program, not to list, so "--short list" parses as well as
        // "list --short". MisplacedCommand catches the flags when another command is given.
        listOptions = app.add_option_group("Options of list");
        listOptions->add_flag("--short", listShortOnly, "only the short-kind interfaces");
        listOptions->add_flag("--long", listLongOnly, "only the long-kind interfaces");

        shortCmd = app.add_subcommand("short", kShortNotes);
        // An empty type_name keeps the help from adding a type after NAME.
        shortCmd->add_option("NAME", names, "a short-kind interface")->type_name("");
        shortOptions = app.add_option_group("Options of short");
        // Stored through a function, so o.requestFile changes only when the option is actually
        // given.
        shortOptions
            ->add_option_function<std::string>(
                "--request-file", [&o](const std::string& f) { o.requestFile = f; },
                "send the request text in F (an edited request, in the\n"
                "locale's character set) instead of the composed one")
            ->type_name("F");
        shortOptions->add_flag("--pair", o.pair,
                               "when the reply offers a paired request (status 200, no\n"
                               "request body, a paired interface), send it as \"Send\"\n"
                               "does and print its reply");
        // Setting pairEdit also turns on pair, but only later in TakeShortNames, so the flags may
        // come in any order.
        shortOptions
            ->add_option_function<std::string>(
                "--pair-edit", [&o](const std::string& cmd) { o.pairEdit = cmd; },
                "implies --pair; the paired request text goes through\n"
                "\"/bin/sh -c CMD\" (stdin to stdout) before it is sent,\n"
                "e.g. --pair-edit \"sed 's/old/new/'\"")
            ->type_name("CMD");
        shortOptions
            ->add_option("--reply-timeout", o.replyTimeoutSeconds,
                         "how long each request waits for its whole\n"
                         "reply (as the window's --reply-timeout)")
            ->type_name("SECONDS")
            ->capture_default_str()
            ->check(Takes(reason, "--reply-timeout", reply_timeout::RangeText(),
                          [](std::string& v) { return IsReplyTimeout(v); }));
        // The check below runs before this callback and refuses any word ParseAuthScheme rejects.
        // value_or therefore leaves o.auth as it was only when no scheme was parsed.
        shortOptions
            ->add_option_function<std::string>(
                "--auth",
                [&o](const std::string& v) { o.auth = ParseAuthScheme(v).value_or(o.auth); },
                "authorization: basic (default; the composed Basic header),\n"
                "digest (answer the device's Digest challenge, MD5 or\n"
                "SHA-256), auto (first without credentials; on a 401,\n"
                "Digest when offered, else Basic)")
            ->type_name("SCHEME")
            // The name gives the words, as the library describes a set, for shell completion.
            ->check(Takes(reason, "--auth", "basic, digest or auto", [](std::string& v) {
                        return ParseAuthScheme(v).has_value();
                    }).name("{basic,digest,auto}"));
        shortOptions->add_flag("--https", o.https,
                               "send over HTTPS; the device's certificate is verified\n"
                               "against the system's store (or --ca)");
        // TakeShortNames and TakeRunPlans refuse --ca and --insecure without --https; run lets
        // them through when an --env file may supply https.
        shortOptions->add_option("--ca", o.caFile, "with --https: trust the CA certificates in F")
            ->type_name("F");
        shortOptions->add_flag("--insecure", o.insecure,
                               "with --https: skip verifying the device's certificate\n"
                               "(a lab device only)");

        longCmd = app.add_subcommand("long", kLongNotes);
        longCmd->add_option("SUBSCRIPTION", names, "subscriptions, sent in this order")
            ->type_name("");
        longOptions = app.add_option_group("Options of long");
        // A function rather than a direct target, so forSeconds is set only when --for is given;
        // IsSeconds has already accepted the text.
        longOptions
            ->add_option_function<double>(
                "--for", [&o](double s) { o.forSeconds = s; }, "stop SECONDS after the connect")
            ->type_name("SECONDS")
            ->check(Takes(reason, "--for", "a number of seconds",
                          [](std::string& v) { return IsSeconds(v); }));
        // transform rather than check, because IsCount rewrites the word before the library
        // converts it to long.
        longOptions
            ->add_option_function<long>(
                "--until-events", [&o](long n) { o.untilEvents = n; },
                "stop once N pushed messages have arrived")
            ->type_name("N")
            ->transform(Takes(reason, "--until-events", "a positive whole number", IsCount));
        longOptions
            ->add_option("--reply-wait", o.replyWaitSeconds,
                         "the longest wait for a reply before the next subscription")
            ->type_name("SECONDS")
            ->capture_default_str()
            ->check(Takes(reason, "--reply-wait", "a number of seconds",
                          [](std::string& v) { return IsSeconds(v); }));
        longOptions->add_flag("--full", o.fullMessages,
                              "print messages whole; by default lines longer than 2048\n"
                              "bytes (Base64 pictures) are shortened as in the window");

        // fleet takes DEVICES as its own positional and at most one mode. A missing mode or a
        // second DEVICES word is reported by Judge with one sentence.
        fleet = app.add_subcommand("fleet", kFleetNotes);
        fleet->add_option("DEVICES", fleetWords, "the devices file")->type_name("");
        fleet->require_subcommand(0, 1);
        // The modes have no options of their own: GroupsTakenBy lets the long, short and run
        // groups count as taken when these modes are given.
        fleetLong = fleet->add_subcommand("long", "");
        fleetLong->add_option("SUBSCRIPTION", names)->type_name("");
        fleetShort = fleet->add_subcommand("short", "");
        fleetShort->add_option("NAME", names)->type_name("");
        fleetRun = fleet->add_subcommand("run", "");
        // fleet run shares o.plans with run, so TakeRunPlans checks both the same way.
        fleetRun->add_option("PLAN", o.plans)->type_name("");

        runCmd = app.add_subcommand("run", kRunNotes);
        runCmd->add_option("PLAN", o.plans, "plan files, run in this order")->type_name("");
        runOptions = app.add_option_group("Options of run");
        runOptions
            ->add_option("--env", o.envFiles, "an environment file; repeatable, a later one wins")
            ->type_name("F");
        runOptions
            ->add_option("--var", o.vars,
                         "a plan variable NAME=VALUE over the --env files; repeatable")
            ->type_name("NAME=VALUE");
        runOptions->add_option("--report-junit", o.reportJunit, "write a JUnit XML report to F")
            ->type_name("F");
        runOptions->add_option("--report-tap", o.reportTap, "write a TAP version 13 report to F")
            ->type_name("F");
        runOptions->add_option("--report-json", o.reportJson, "write the JSON lines to F")
            ->type_name("F");
        runOptions->add_flag("--bail", o.bail, "stop after the first step that fails or errs");
        runOptions
            ->add_option("--step", o.stepPatterns,
                         "run only the steps whose name matches the glob PATTERN (* and\n"
                         "?, letter case ignored); repeatable")
            ->type_name("PATTERN");
        // The same rewriting check as --until-events, so "--repeat 03" stores 3, and 0 or -1 are
        // refused.
        runOptions->add_option("--repeat", o.repeat, "run the whole list of plans N times")
            ->type_name("N")
            ->transform(Takes(reason, "--repeat", "a positive whole number", IsCount));

        discoverCmd = app.add_subcommand("discover", kDiscoverNotes);
        discoverCmd->add_option("positional", discoverExtras)->group("");
        discoverOptions = app.add_option_group("Options of discover");
        // The text is checked for 0.1 to 3600 seconds before the callback sets discoverSeconds.
        // For example "0.05" is refused with the range sentence, while "3600" is accepted.
        discoverOptions
            ->add_option_function<double>(
                "--timeout", [&o](double s) { o.discoverSeconds = s; },
                "listen this long after the first probe (default 3)")
            ->type_name("SECONDS")
            ->check(Takes(reason, "--timeout", "a number of seconds from 0.1 to 3600",
                          [](std::string& v) {
                              return IsSeconds(v) && std::strtod(v.c_str(), nullptr) >= 0.1 &&
                                     std::strtod(v.c_str(), nullptr) <= 3600;
                          }));
        discoverOptions
            ->add_option("--interface", o.discoverInterface, "probe out of this interface only")
            ->type_name("NAME");
        // Both flags are plain bools; giving both is refused in Judge.
        discoverOptions->add_flag("--ipv4", o.discoverIpv4Only, "IPv4 only");
        discoverOptions->add_flag("--ipv6", o.discoverIpv6Only, "IPv6 only");
        discoverOptions
            ->add_option_function<std::string>(
                "--unicast", [&o](const std::string& a) { o.discoverUnicast = a; },
                "also probe this numeric address directly (a device\n"
                "across a router)")
            ->type_name("ADDRESS");

        // allow_extras lets "help short" parse as help instead of failing on the word short.
        help = app.add_subcommand("help", "show this help");
        help->allow_extras();
        // The settings' own help flag serves every command.
        for (CLI::App* sub : {fleetLong, fleetShort, fleetRun}) {
            sub->set_help_flag();
            sub->group("");
        }
        // The commands drop their own -h so that the program's flag, reached through fallthrough,
        // gives the one full help.
        for (CLI::App* sub : {list, shortCmd, longCmd, fleet, runCmd, discoverCmd, help}) {
            sub->set_help_flag();
            sub->group("Commands");
        }
        // Option groups are Apps and would carry a help flag of their own; removing it keeps -h
        // unique to the program.
        for (CLI::App* group :
             {listOptions, shortOptions, longOptions, runOptions, discoverOptions})
            group->set_help_flag();
    }

    // Looks on the program first, then in each option group; nullptr means no declaration has this
    // name, which SplitEmptyValues treats as an option that may take a value.
    CLI::Option* Find(const std::string& option) {
        if (CLI::Option* own = app.get_option_no_throw(option)) return own;
        for (CLI::App* group :
             {listOptions, shortOptions, longOptions, runOptions, discoverOptions})
            if (CLI::Option* theirs = group->get_option_no_throw(option)) return theirs;
        return nullptr;
    }

    // Each group of a command's options and the commands whose lines take it: the long and short
    // options serve fleet's modes as well, the short connection's settings serve run too.
    std::vector<std::pair<CLI::App*, std::vector<CLI::App*>>> GroupsTakenBy() {
        // The first command of each entry is the one named in misplacement errors, so short
        // options are reported as the short command's.
        return {{listOptions, {list}},
                {shortOptions, {shortCmd, fleetShort, runCmd, fleetRun}},
                {longOptions, {longCmd, fleetLong}},
                {runOptions, {runCmd, fleetRun}},
                {discoverOptions, {discoverCmd}}};
    }

    // The command an option given on the line belongs to when it is not the one given.
    CLI::App* MisplacedCommand(const std::string& option) {
        // An option given on the line is misplaced when none of the commands of its group were
        // given. For example, "long X --pair": --pair is in shortOptions, and none of short, fleet
        // short, run or fleet run were parsed, so shortCmd is returned. An option in no group,
        // such as a setting, is never misplaced.
        for (const auto& [group, commands] : GroupsTakenBy()) {
            const CLI::Option* given = group->get_option_no_throw(option);
            if (!given || given->count() == 0) continue;
            bool taken = false;
            for (const CLI::App* command : commands) taken = taken || bool(*command);
            if (!taken) return commands.front();
        }
        return nullptr;
    }

    // Only finds options the program reaches by name; count() > 0 means the option appeared on the
    // line, not merely that it has a default.
    bool Given(const std::string& option) {
        const CLI::Option* given = app.get_option_no_throw(option);
        return given && given->count() > 0;
    }
};

// "--for=5" gives "--for"; without '=' the whole word is returned because substr up to npos takes
// everything.
std::string OptionOf(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// A lone "-" is not an option, so it passes as a word.
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The library names a value-count fault "NAME: ..." or "NAME was given a disallowed flag
// override"; the message users know is shorter.
std::string CountFault(const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    std::string name = what.substr(0, what.find_first_of(": "));
    if (name.rfind("--", 0) != 0) name.insert(0, "--");
    if (what.find("flag override") != std::string::npos) return name + " takes no value";
    return name + " needs a value";
}

// The library reads "--name=" as "--name" and takes the next word as the value, where an empty
// value is meant: it is handed over as a word of its own. Nothing is changed after "--".
bool SplitEmptyValues(CCommandLine& line, const std::vector<std::string>& args,
                      std::vector<std::string>& words, std::string& error) {
    // Words after "--" are passed unchanged, and "--" itself is passed too, because it is shorter
    // than four characters. For example, "--ip=" becomes "--ip" followed by "", which sets an
    // empty address. "--json=" is refused at once because the flag takes no value. A name no
    // declaration knows is still split and later reported as unknown by Judge.
    bool options = true;
    for (const std::string& arg : args) {
        if (arg == "--") options = false;
        if (!options || arg.size() < 4 || arg.rfind("--", 0) != 0 || arg.back() != '=') {
            words.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(0, arg.size() - 1);
        const CLI::Option* option = line.Find(name);
        if (option && option->get_items_expected_max() == 0) {
            error = name + " takes no value";
            return false;
        }
        words.push_back(name);
        words.emplace_back();
    }
    return true;
}

// The interface name of "short" (or "fleet DEVICES short", the command's words) and the checks
// its options need together.
bool TakeShortNames(const std::vector<std::string>& names, const std::string& command,
                    CliOptions& o, std::string& error) {
    // Zero or two names are refused alike. The --pair-edit implication is applied before the
    // --https check, in every path that accepts short.
    if (names.size() != 1) {
        error = command + " takes exactly one interface name";
        return false;
    }
    o.interfaceName = names.front();
    if (o.pairEdit) o.pair = true;
    if ((!o.caFile.empty() || o.insecure) && !o.https) {
        error = "--ca and --insecure go with --https";
        return false;
    }
    return true;
}

// The names are kept in the order given, since the subscriptions are sent in that order.
bool TakeLongNames(const std::vector<std::string>& names, const std::string& command, CliOptions& o,
                   std::string& error) {
    if (names.empty()) {
        error = command + " takes at least one subscription";
        return false;
    }
    o.subscriptions = names;
    return true;
}

// The checks run's options need together; fleet's run takes the same.
bool TakeRunPlans(CCommandLine& line, const std::string& command, CliOptions& o,
                  std::string& error) {
    // Refuses the short-only options that the short group would otherwise accept with run, because
    // that group is listed as taken by run in GroupsTakenBy.
    if (o.plans.empty()) {
        error = command + " takes at least one plan file";
        return false;
    }
    for (const char* option : kShortOnly)
        if (const CLI::Option* opt = line.Find(option); opt && opt->count() > 0) {
            error = std::string(option) + " is an option of the short command";
            return false;
        }
    // With --env given, https may come from an environment file, so --ca and --insecure cannot be
    // judged here and are let through.
    if ((!o.caFile.empty() || o.insecure) && !o.https && !line.Given("--env")) {
        error = "--ca and --insecure go with --https";
        return false;
    }
    // A --var must hold '=' after a non-empty name: "A=1" and "A=" pass, "A" and "=1" are refused.
    // The npos test comes first, so an empty word never reaches front().
    for (const std::string& v : o.vars)
        if (v.find('=') == std::string::npos || v.front() == '=') {
            error = "--var takes NAME=VALUE, not \"" + v + "\"";
            return false;
        }
    return true;
}

// The order of checks sets which error a faulty line gets. Unknown options come first, then a
// missing or unknown command, then misplaced options, then the fleet and password-file rules, and
// last each command's own checks.
bool Judge(CCommandLine& line, const std::vector<std::string>& words, CliOptions& o,
           std::string& error) {
    // remaining() holds the words the library did not take, which allow_extras leaves there
    // instead of throwing; the first word that looks like an option is named without its "=value".
    for (const std::string& arg : line.app.remaining())
        if (IsOption(arg)) {
            error = "Unknown option: " + OptionOf(arg);
            return false;
        }
    const bool given = *line.list || *line.shortCmd || *line.longCmd || *line.fleet ||
                       *line.runCmd || *line.discoverCmd;
    // Only the first stray word is named; "help" never reaches here because ParseCliArgs has
    // already returned.
    if (!given || !line.strays.empty()) {
        error = line.strays.empty() ? "No command given (list, short or long)"
                                    : "Unknown command: " + line.strays.front();
        return false;
    }
    // The original words, not the library's, are scanned so that options are checked in
    // command-line order and nothing after "--" is treated as an option.
    for (const std::string& arg : words) {
        if (arg == "--") break;
        if (!IsOption(arg)) continue;
        if (const CLI::App* owner = line.MisplacedCommand(OptionOf(arg))) {
            error = OptionOf(arg) + " is an option of the " + owner->get_name() + " command";
            // The fleet hint is left out for list, since "fleet DEVICES list" is not a mode.
            if (*line.fleet && owner != line.list)
                error += " (fleet DEVICES " + owner->get_name() + ")";
            return false;
        }
    }
    // fleet reads address, ports and user per device, so any of the four settings on the line is
    // refused rather than ignored.
    if (*line.fleet) {
        for (const char* setting : kDeviceSettings)
            if (line.Given(setting)) {
                error = "fleet takes addresses, ports and users from DEVICES";
                return false;
            }
    } else if (line.Given("--password-file") && !*line.runCmd) {
        error = "--password-file goes with fleet or run";
        return false;
    }

    if (*line.list) {
        o.command = CliCommand::List;
        if (!line.listExtras.empty()) {
            error = "list takes no arguments";
            return false;
        }
        if (line.listShortOnly && line.listLongOnly) {
            error = "list takes --short or --long, not both";
            return false;
        }
        // Both kinds are listed by default; --short alone gives listShort true and listLong false,
        // and --long the reverse.
        o.listShort = !line.listLongOnly;
        o.listLong = !line.listShortOnly;
    } else if (*line.shortCmd) {
        o.command = CliCommand::Short;
        if (!TakeShortNames(line.names, "short", o, error)) return false;
    } else if (*line.longCmd) {
        o.command = CliCommand::Long;
        if (!TakeLongNames(line.names, "long", o, error)) return false;
    } else if (*line.discoverCmd) {
        o.command = CliCommand::Discover;
        if (!line.discoverExtras.empty()) {
            error = "discover takes no arguments";
            return false;
        }
        if (o.discoverIpv4Only && o.discoverIpv6Only) {
            error = "discover takes --ipv4 or --ipv6, not both";
            return false;
        }
    } else if (*line.runCmd) {
        o.command = CliCommand::Run;
        if (!TakeRunPlans(line, "run", o, error)) return false;
        // Records which settings came from the line; the run notes give these precedence over the
        // --env files, so they must be told apart from defaults.
        for (const char* setting : kDeviceSettings)
            if (line.Given(setting)) o.givenSettings.emplace_back(setting);
        for (const char* setting : {"--auth", "--https", "--ca", "--reply-timeout"})
            if (const CLI::Option* opt = line.Find(setting); opt && opt->count() > 0)
                o.givenSettings.emplace_back(setting);
    } else {
        // Reached only when fleet was given, since the check above requires one command and help
        // has already returned.
        o.command = CliCommand::Fleet;
        if (line.fleetWords.size() != 1 ||
            (!*line.fleetLong && !*line.fleetShort && !*line.fleetRun)) {
            error = "fleet takes a DEVICES file, then long, short or run";
            return false;
        }
        o.fleetDevicesFile = line.fleetWords.front();
        // parsed() tells whether the long mode was given; the run branch below resets fleetLong
        // because run also uses the connection settings.
        o.fleetLong = line.fleetLong->parsed();
        // Device settings are not recorded here: they were refused above for fleet, so only the
        // connection options can be listed.
        if (*line.fleetRun) {
            o.fleetLong = false;
            o.fleetRun = true;
            if (!TakeRunPlans(line, "fleet DEVICES run", o, error)) return false;
            for (const char* setting : {"--auth", "--https", "--ca", "--reply-timeout"})
                if (const CLI::Option* opt = line.Find(setting); opt && opt->count() > 0)
                    o.givenSettings.emplace_back(setting);
            return true;
        }
        // Neither long nor run, so it is the short mode, whose name is checked as for short.
        if (!(o.fleetLong ? TakeLongNames(line.names, "fleet DEVICES long", o, error)
                          : TakeShortNames(line.names, "fleet DEVICES short", o, error)))
            return false;
    }
    return true;
}

}  // namespace

// Returns false with error set on any refusal; true for help, version or an accepted command. o is
// filled as parsing goes, so on false it may hold a partial result.
bool ParseCliArgs(const std::vector<std::string>& args, const char* passwordEnv, CliOptions& o,
                  std::string& error) {
    CCommandLine line(o);
    std::vector<std::string> words;
    // A flag given "=" is refused before the library runs, so its sentence is this file's and not
    // the library's.
    if (!SplitEmptyValues(line, args, words, error)) return false;
    try {
        // The library takes the words in reverse order.
        line.app.parse(std::vector<std::string>(words.rbegin(), words.rend()));
    } catch (const CLI::CallForHelp&) {
        o.command = CliCommand::Help;
        return true;
    } catch (const CLI::CallForVersion&) {
        o.command = CliCommand::Version;
        return true;
    } catch (const CLI::ValidationError& e) {
        error = line.reason.empty() ? e.what() : line.reason;
        return false;
    } catch (const CLI::ArgumentMismatch& e) {
        error = CountFault(e);
        return false;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return false;
    }
    // The help command is honoured before Judge, so "help" with any other words still gives the
    // help.
    if (*line.help) {
        o.command = CliCommand::Help;
        return true;
    }
    if (!Judge(line, words, o, error)) return false;
    // passwordEnv is null when the variable is unset; the password is taken only after the line
    // was accepted, and it is marked as coming from the environment.
    if (passwordEnv) {
        o.password = passwordEnv;
        o.passwordFromEnv = true;
    }
    return true;
}

// Built over default options, so every capture_default_str value in the help is the default. The
// All mode shows each command and group under the headings CHelpFormatter lays out.
std::string CliHelpText() {
    CliOptions defaults;
    CCommandLine line(defaults);
    return line.app.help("", CLI::AppFormatMode::All);
}

// The declarations point into the local CCommandLine, so they are valid only during the call to
// visit and must not be kept.
void VisitCliDeclarations(const std::function<void(const CliDeclarations&)>& visit) {
    CliOptions defaults;
    CCommandLine line(defaults);
    CliDeclarations declarations{&line.app, line.GroupsTakenBy(), {}};
    const std::vector<std::string> shortOnly(std::begin(kShortOnly), std::end(kShortOnly));
    std::vector<std::string> fleetRefuses(std::begin(kDeviceSettings), std::end(kDeviceSettings));
    for (CLI::App* mode : {line.fleet, line.fleetLong, line.fleetShort, line.fleetRun})
        declarations.refusedBy.emplace_back(mode, fleetRefuses);
    // back() is fleet's run mode, the last one added by the loop above, which refuses the
    // short-only options just as run does.
    declarations.refusedBy.back().second.insert(declarations.refusedBy.back().second.end(),
                                                shortOnly.begin(), shortOnly.end());
    declarations.refusedBy.emplace_back(line.runCmd, shortOnly);
    // --password-file goes with fleet or run only.
    for (CLI::App* other : {line.list, line.shortCmd, line.longCmd, line.discoverCmd, line.help})
        declarations.refusedBy.emplace_back(other, std::vector<std::string>{"--password-file"});
    visit(declarations);
}
