#include "CliOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

bool IsDecimalPort(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseSeconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0) return false;
    out = v;
    return true;
}

bool ParseCount(const std::string& text, long& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1) return false;
    out = v;
    return true;
}

// Options that belong to one command only, so a misplaced one is reported, not ignored.
const std::map<std::string, CliCommand>& CommandOptions() {
    static const std::map<std::string, CliCommand> m = {
        {"--short", CliCommand::List},         {"--long", CliCommand::List},
        {"--request-file", CliCommand::Short}, {"--pair", CliCommand::Short},
        {"--pair-edit", CliCommand::Short},    {"--reply-timeout", CliCommand::Short},
        {"--for", CliCommand::Long},
        {"--until-events", CliCommand::Long},  {"--reply-wait", CliCommand::Long},
        {"--full", CliCommand::Long},
    };
    return m;
}

const char* CommandName(CliCommand c) {
    switch (c) {
    case CliCommand::List: return "list";
    case CliCommand::Short: return "short";
    case CliCommand::Long: return "long";
    default: return "";
    }
}

bool TakesValue(const std::string& name) {
    static const char* const kValued[] = {"--ip",           "--user",      "--long-port",
                                          "--short-port",   "--data-dir",  "--request-file",
                                          "--pair-edit",    "--for",       "--until-events",
                                          "--reply-wait",   "--reply-timeout"};
    for (const char* v : kValued)
        if (name == v) return true;
    return false;
}

}  // namespace

bool ParseCliArgs(const std::vector<std::string>& args, const char* passwordEnv, CliOptions& o,
                  std::string& error) {
    std::vector<std::string> positional;
    std::vector<std::string> seen;  // command-specific options, checked once the command is known
    bool listShortOnly = false, listLongOnly = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        if (arg == "-h" || arg == "--help") {
            o.command = CliCommand::Help;
            return true;
        }
        if (arg == "--version") {
            o.command = CliCommand::Version;
            return true;
        }
        if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
            if (arg.size() > 1 && arg[0] == '-') {
                error = "Unknown option: " + arg;
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasInlineValue = true;
        }
        const bool valued = TakesValue(arg);
        if (valued && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!valued && hasInlineValue) {
            error = arg + " takes no value";
            return false;
        }
        if (CommandOptions().count(arg)) seen.push_back(arg);

        if (arg == "--ip") o.ip = value;
        else if (arg == "--user") o.user = value;
        else if (arg == "--long-port" || arg == "--short-port") {
            // As the window: the port fields take digits only.
            if (!IsDecimalPort(value)) {
                error = arg + " takes a decimal port number, not \"" + value + "\".";
                return false;
            }
            (arg == "--long-port" ? o.longPort : o.shortPort) = value;
        } else if (arg == "--data-dir") o.dataDir = value;
        else if (arg == "--json") o.json = true;
        else if (arg == "--raw") o.raw = true;
        else if (arg == "--short") listShortOnly = true;
        else if (arg == "--long") listLongOnly = true;
        else if (arg == "--request-file") o.requestFile = value;
        else if (arg == "--pair") o.pair = true;
        else if (arg == "--pair-edit") {
            o.pairEdit = value;
            o.pair = true;
        } else if (arg == "--for") {
            double s = 0;
            if (!ParseSeconds(value, s)) {
                error = "--for takes a number of seconds, not \"" + value + "\"";
                return false;
            }
            o.forSeconds = s;
        } else if (arg == "--until-events") {
            long n = 0;
            if (!ParseCount(value, n)) {
                error = "--until-events takes a positive whole number, not \"" + value + "\"";
                return false;
            }
            o.untilEvents = n;
        } else if (arg == "--reply-wait") {
            if (!ParseSeconds(value, o.replyWaitSeconds)) {
                error = "--reply-wait takes a number of seconds, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--reply-timeout") {
            // Zero would mean no limit to libcurl: a silent device would hold the run for ever.
            if (!ParseSeconds(value, o.replyTimeoutSeconds) || o.replyTimeoutSeconds < 0.001 ||
                o.replyTimeoutSeconds > 86400) {
                error = "--reply-timeout takes a number of seconds from 0.001 to 86400, not \"" +
                        value + "\"";
                return false;
            }
        } else if (arg == "--full") o.fullMessages = true;
        else {
            error = "Unknown option: " + arg;
            return false;
        }
    }

    if (positional.empty()) {
        error = "No command given (list, short or long)";
        return false;
    }
    const std::string command = positional.front();
    positional.erase(positional.begin());
    if (command == "list") o.command = CliCommand::List;
    else if (command == "short") o.command = CliCommand::Short;
    else if (command == "long") o.command = CliCommand::Long;
    else if (command == "help") {
        o.command = CliCommand::Help;
        return true;
    } else {
        error = "Unknown command: " + command;
        return false;
    }

    for (const std::string& opt : seen) {
        const CliCommand owner = CommandOptions().at(opt);
        if (owner != o.command) {
            error = opt + " is an option of the " + CommandName(owner) + " command";
            return false;
        }
    }

    switch (o.command) {
    case CliCommand::List:
        if (!positional.empty()) {
            error = "list takes no arguments";
            return false;
        }
        if (listShortOnly && listLongOnly) {
            error = "list takes --short or --long, not both";
            return false;
        }
        o.listShort = !listLongOnly;
        o.listLong = !listShortOnly;
        break;
    case CliCommand::Short:
        if (positional.size() != 1) {
            error = "short takes exactly one interface name";
            return false;
        }
        o.interfaceName = positional.front();
        break;
    case CliCommand::Long:
        if (positional.empty()) {
            error = "long takes at least one subscription";
            return false;
        }
        o.subscriptions = positional;
        break;
    default:
        break;
    }
    if (passwordEnv) o.password = passwordEnv;
    return true;
}

std::string CliHelpText() {
    return R"(Usage: diduvoz-cli [OPTIONS] COMMAND [ARGUMENTS] [OPTIONS]

DidUvoz Console without a window: the same catalogue, short connection and long
connection as the window, for scripts and unattended device tests.

Commands:
  list [--short|--long]
      The catalogue as the window shows it: modules in order, each with its
      interfaces (name, paired name, channel flag). Default: both kinds.
  short NAME [--request-file F] [--pair] [--pair-edit CMD] [--reply-timeout SECONDS]
      Composes the request of the short-kind interface NAME as a click does,
      sends it as "Short connect send" does and prints the reply as received.
      --request-file F  send the request text in F (an edited request, in the
                        locale's character set) instead of the composed one
      --pair            when the reply offers a paired request (status 200, no
                        request body, a paired interface), send it as "Send"
                        does and print its reply
      --pair-edit CMD   implies --pair; the paired request text goes through
                        "/bin/sh -c CMD" (stdin to stdout) before it is sent,
                        e.g. --pair-edit "sed 's/old/new/'"
      --reply-timeout SECONDS  how long each request waits for its whole
                        reply (default 10, as the window's --reply-timeout)
      A reply that breaks off (connection reset, shorter than its
      Content-Length, broken chunks, two differing Content-Length values) is
      printed as far as it came, with a note on standard error; it is never
      taken as a success and never sent on as a paired request.
  long SUBSCRIPTION... [--for SECONDS] [--until-events N] [--reply-wait SECONDS] [--full]
      Connects to the long port and sends each subscription, built as the
      window builds it from its file, in the order given. Before each one
      after the first it waits for a reply (at most --reply-wait seconds,
      default 10) so that a learnt server address is put in. Then prints every
      message received, with a local time stamp and its kind (reply or pushed),
      writes ApiLog.txt and saves smart-event pictures under pic/.
      Runs until --for SECONDS have passed since the connect, N pushed messages
      have arrived (--until-events), the device closes the connection,
      SIGINT/SIGTERM (Ctrl-C) or standard output is closed (| head); the log
      and pictures are always complete.
      A SUBSCRIPTION is an interface name ("SetSubscribe": the first file
      SUBSCRIBE_SetSubscribe_test.xml in the modules of protocol_long, in
      order), a file stem ("SUBSCRIBE_SetSubscribe_test"), MODULE/NAME or
      MODULE/STEM within protocol_long, or a path to an .xml file.
      --full            print messages whole; by default lines longer than 2048
                        bytes (Base64 pictures) are shortened as in the window

Options (anywhere on the line):
  --ip ADDRESS        device IPv4 address (default 192.168.226.64)
  --user NAME         user name (default admin)
  --long-port PORT    long-connection port (default 8080)
  --short-port PORT   short-connection port (default 80)
  --data-dir DIR      folder with protocol_short, protocol_long; ApiLog.txt and
                      pic/ are written there. Default: the executable's folder
                      when it is writable and not an installation; otherwise
                      $XDG_DATA_HOME/DidUvoz (~/.local/share/DidUvoz), which
                      gets copies of the installed sample trees on first start
                      ("list" names the folder in use)
  --json              one JSON object per line on standard output instead of text
  --raw               text mode: print what the device sent as received, control
                      bytes included (by default they are shown escaped, see Output)
  -h, --help          show this help
  --version           show the version

Environment:
  DIDUVOZ_PASSWORD    the password (default 580297); kept out of process listings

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
  short gives "reply", "pair-request", "pair-reply"; long gives "request"
  (just before it is written), "reply", "pushed", "smart-event", "note",
  "closed" and a final "end".
  Errors always go to standard error as text; with --json an "error" object
  with the same message and the exit status also goes to standard output.

Exit status:
  0  success: short got status 200 (and so did the paired request); long
     ended at its bound, on SIGINT/SIGTERM or a closed standard output;
     list and help
  1  short: a status other than 200; long: the run ended before the N pushed
     messages of --until-events arrived
  2  usage error: bad command line, unreadable --request-file or --data-dir,
     a request text without request line or with an unusable URL
  3  unknown interface or subscription, or its file is unreadable, empty or
     over 16 MiB (refused unread, with its size)
  4  the request's Host line does not match the device address
     ("The host header fields error.")
  5  the send failed: short "Send fail, Please Check the
     IP/Username/Password/ShortPort !"; long a failed connect or write
     ("Connect fail, ..." and "Send fail")
  6  long: the device closed the connection before the bound
  7  short --pair: no paired request was offered, or the --pair-edit command
     failed; nothing paired was sent
  8  short: the request went out but no whole reply came back: the reply
     broke off ("The reply broke off after N of M body bytes.") or none came
     within --reply-timeout ("No reply within N s; the request was sent and
     may have been applied"); do not simply send a Set or Reboot again
)";
}
