/*
 * Declares the simulator's command line on a CLI11 app, binding each option to a field of
 * SimOptions. Numeric options pass through validators that read decimal only; on a refusal they
 * write the option's name into the caller's `bad` string, so the caller can report it in its own
 * words. Reply shapes are mapped between words and ShortReplyShape through one table, which feeds
 * both the completion text and ParseShortShape. The validators capture `bad` by reference, so that
 * string must outlive parsing.
 */
#include "SimOptions.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Version.h"

namespace devsim {
namespace {

// Numbers are read in decimal only (the library alone would take "010" as octal); the accepted
// text is rewritten as plain decimal. A refusal names the option in `bad`.
CLI::Validator Whole(std::string& bad, const std::string& name, long long min, long long max) {
    // Acts as a transform, so the text can be rewritten before the library converts it into the
    // bound field. Example: for --long-port, "-1" is below min 0, so `bad` becomes "--long-port".
    // "0x10" stops parsing at 'x' and is refused.
    return CLI::Validator(
        [&bad, name, min, max](std::string& text) -> std::string {
            // strtoll sets errno only on overflow, so a value left over from an earlier call would
            // refuse a good number unless errno is cleared first.
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            // The empty check is needed: strtoll on "" returns 0 with end at the string's NUL,
            // which would otherwise pass. A non-NUL *end means trailing text, as in "12abc" or "5
            // ". errno catches values beyond long long before the range check.
            if (text.empty() || *end || errno || v < min || v > max) {
                bad = name;
                return "bad value";
            }
            // The library then sees plain decimal: "010" becomes "10" and "+007" becomes "7", so
            // no leading zero is read as octal.
            text = std::to_string(v);
            return {};
        },
        "");
}

// Only checks the text and never rewrites it; the library converts it afterwards. Any finite
// number passes, including zero and negatives. "inf" and "nan" are parsed by strtod but refused by
// the isfinite test.
CLI::Validator Seconds(std::string& bad, const std::string& name) {
    return CLI::Validator(
        [&bad, name](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || errno || !std::isfinite(v)) {
                bad = name;
                return "bad value";
            }
            return {};
        },
        "");
}

// The order here is the order of the words in the completion text built by ShapeWords.
const std::pair<const char*, ShortReplyShape> kShapes[] = {
    {"normal", ShortReplyShape::Normal},
    {"lf", ShortReplyShape::LfOnly},
    {"invalid-utf8", ShortReplyShape::InvalidUtf8},
    {"oversize", ShortReplyShape::Oversize},
    {"nul", ShortReplyShape::EmbeddedNul}};

// An unknown shape is refused after parsing with its own message; the validator's name carries
// the words for shell completion, in the form the library gives a set's description.
CLI::Validator ShapeWords() {
    // Yields "{normal,lf,invalid-utf8,oversize,nul}": the first word opens with "{", each later
    // one is joined with ",", and the brace is closed below.
    std::string words;
    for (const auto& [word, shape] : kShapes)
        words += (words.empty() ? "{" : ",") + std::string(word);
    // The function returns an empty string, which means no error, so every value passes at this
    // point.
    return CLI::Validator([](std::string&) { return std::string(); }, "", words + "}");
}

}  // namespace

// Exact, case-sensitive match against kShapes. On no match, shape is left as it was and the result
// is false, so "LF" or "Normal" are refused.
bool ParseShortShape(const std::string& name, ShortReplyShape& shape) {
    for (const auto& [known, value] : kShapes)
        if (name == known) {
            shape = value;
            return true;
        }
    return false;
}

// Must be called before app.parse. Afterwards, a non-empty `bad` names the option whose value a
// Whole or Seconds validator refused last.
void DeclareSimCommandLine(CLI::App& app, SimOptions& o, std::string& bad) {
    app.name("diduvoz-devicesim");
    app.description(
        "Plays a network camera on 127.0.0.1 for DidUvoz Console. Prints 'long-port N' and\n"
        "'short-port N' once listening, then runs until interrupted (Ctrl-C).");
    app.get_formatter()->column_width(26);
    app.set_help_flag("-h,--help", "show this help");
    app.set_version_flag("--version", "diduvoz-devicesim " DIDUVOZ_VERSION, "show the version");
    // With this setting, flags such as --no-long cannot be given a value like "--no-long=false".
    app.option_defaults()->disable_flag_override();
    app.allow_extras();  // reported below, as any other refusal
    app.footer(
        "--commands reads one command a line: alarm | smart | push FILE [CHUNK [PAUSE]]\n"
        "| close | quit. --commands and --push-file play one device without --record.\n"
        "A rack of a thousand devices wants --no-short: each short port has threads of its own.");
    // capture_default_str shows the field's value at declaration time as the default in the help
    // text.
    app.add_option("--long-port", o.longPort, "long-connection port (0: a free port)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--long-port", 0, 65535));
    app.add_option("--short-port", o.shortPort, "short-connection HTTP port (0: a free port)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--short-port", 0, 65535));
    app.add_flag("--discoverable", o.discoverable,
                 "answer WS-Discovery probes (port 3702, every multicast interface), Hello at\n"
                 "start, Bye at stop; each device of a rack its own endpoint");
    app.add_option("--ignore-probes", o.ignoreProbes,
                   "--discoverable: leave the first N probes unanswered")
        ->type_name("N")
        ->transform(Whole(bad, "--ignore-probes", 0, 1000));
    app.add_flag("--wrong-relates-to", o.wrongRelatesTo,
                 "--discoverable: answer as if to a probe nobody sent");
    app.add_flag("--no-long", o.noLong, "leave the long port out");
    app.add_flag("--no-short", o.noShort, "leave the short port out");
    app.add_option("--user", o.user, "user name the short port accepts")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--password", o.password,
                   std::string("password the short port accepts (default ") +
                       device_defaults::kPassword + ", or $DIDUVOZ_PASSWORD)")
        ->type_name("TEXT");
    app.add_option("--server-address", o.serverAddress,
                   "text returned in the set-subscription reply's serverAddress, a bare\n"
                   "HOST:PORT as the subscription files expect (default 127.0.0.1:LONGPORT)")
        ->type_name("T");
    app.add_option("--alarm-every", o.alarmEvery,
                   "push a motion alarm to the connected console every S seconds")
        ->type_name("S")
        ->check(Seconds(bad, "--alarm-every"));
    app.add_option("--smart-every", o.smartEvery,
                   "push a smart event with JPEG pictures every S seconds")
        ->type_name("S")
        ->check(Seconds(bad, "--smart-every"));
    // 1LL << 30 is 1073741824 bytes, the largest size accepted.
    app.add_option("--smart-size", o.smartSize,
                   "each smart event message at least BYTES long (filler appended)")
        ->type_name("BYTES")
        ->capture_default_str()
        ->transform(Whole(bad, "--smart-size", 0, 1LL << 30));
    // At least one device is needed; a value of 0 is refused like any other out-of-range number.
    app.add_option("--devices", o.devices,
                   "play N devices, each its own long and short port, printed device by\n"
                   "device; pushes run on each device's own timers")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--devices", 1, 10000));
    app.add_option("--record", o.record,
                   "device n writes every byte its long port sends to DIR/<n>.bin")
        ->type_name("DIR");
    app.add_option("--devices-file", o.devicesFile,
                   "once listening, write a DEVICES file for diduvoz-cli fleet to F")
        ->type_name("F");
    app.add_option("--smart-type", o.smartType, "smart type of pushed events")
        ->type_name("T")
        ->capture_default_str();
    app.add_option("--smart-targets", o.smartTargets, "target pictures per smart event")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--smart-targets", INT_MIN, INT_MAX));
    app.add_option("--smart-wrap", o.smartWrap, "Base64 line length in smart events (0: one line)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(Whole(bad, "--smart-wrap", INT_MIN, INT_MAX));
    app.add_option("--push-file", o.pushFile, "push the bytes of F once a console connects ...")
        ->type_name("F");
    app.add_option("--chunk", o.chunk, "... N bytes per write (0: all at once)")
        ->type_name("N")
        ->transform(Whole(bad, "--chunk", 0, LLONG_MAX));
    app.add_option("--pause", o.pause, "... with MS milliseconds between writes")
        ->type_name("MS")
        ->transform(Whole(bad, "--pause", INT_MIN, INT_MAX));
    app.add_option("--short-shape", o.shape, "reply shape: normal, lf, invalid-utf8, oversize, nul")
        ->type_name("S")
        ->capture_default_str()
        ->check(ShapeWords());
    app.add_option("--short-delay", o.shortDelay, "delay every short reply by MS milliseconds")
        ->type_name("MS")
        ->transform(Whole(bad, "--short-delay", INT_MIN, INT_MAX));
    // allow_extra_args(false) makes each occurrence take exactly one NAME=CODE. More rules come
    // from repeating the option, not from listing several values after one flag.
    app.add_option("--status", o.statusRules,
                   "replies of interface NAME get status CODE (repeatable)")
        ->type_name("NAME=CODE")
        ->allow_extra_args(false);
    app.add_option("--delay", o.delayRules,
                   "replies of interface NAME wait MS milliseconds, instead of\n"
                   "--short-delay (repeatable)")
        ->type_name("NAME=MS")
        ->allow_extra_args(false);
    app.add_option("--header", o.headerRules,
                   "replies of interface NAME carry this header field, added or\n"
                   "replacing one of that name (repeatable)")
        ->type_name("NAME=FIELD:VALUE")
        ->allow_extra_args(false);
    app.add_option("--reply", o.replyRules,
                   "replies of interface NAME have the bytes of FILE as their body\n"
                   "(repeatable)")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    app.add_flag("--push-while-subscribed", o.pushWhileSubscribed,
                 "timed alarms and smart events only between an answered subscribe\n"
                 "request and an answered UNSUBSCRIBE, per connection");
    app.add_flag("--ignore-unsubscribe", o.ignoreUnsubscribe,
                 "as --push-while-subscribed, but pushes go on after UNSUBSCRIBE");
    app.add_flag("--smart-broken-jpeg", o.smartBrokenJpeg,
                 "smart events carry cut JPEG pictures (no end marker)");
    app.add_flag("--commands", o.commands, "read commands from standard input (see below)");
    // Only these two exact spellings pass. Other forms of the same address, such as "localhost" or
    // "0:0:0:0:0:0:0:1", are refused.
    app.add_option("--bind", o.bind, "listen on this loopback address: 127.0.0.1 or ::1")
        ->capture_default_str()
        ->check(CLI::IsMember({"127.0.0.1", "::1"}));
    // expected(0, 1) lets --digest appear with or without a value. Any value that is given must be
    // exactly MD5 or SHA-256.
    app.add_option("--digest", o.digest,
                   "short port: challenge for Digest (ALG: MD5 or SHA-256) and refuse Basic")
        ->type_name("ALG")
        ->expected(0, 1)
        ->default_str("MD5")
        ->check(CLI::IsMember({"MD5", "SHA-256"}));
    // Takes exactly two values, the certificate file first and the key file second.
    app.add_option("--tls", o.tls,
                   "short port: serve HTTPS with the PEM certificate CERT and key KEY")
        ->type_name("CERT KEY")
        ->expected(2);
}

}  // namespace devsim
