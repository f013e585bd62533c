#pragma once
// Command line of diduvoz-cli: commands, options, exit statuses.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DeviceDefaults.h"
#include "shortconn/ShortTransport.h"

namespace CLI {
class App;
}

// Exit statuses; --help lists them, scripts depend on them.
enum CliExit : int {
    kExitOk = 0,
    kExitCheckFailed = 1,  // short: status other than 200; long: --until-events not reached;
                           // discover: no device answered
    kExitUsage = 2,        // bad command line, unreadable --request-file, unusable request text
    kExitUnknownInterface =
        3,                  // no such interface or subscription, or its file is unreadable/empty
    kExitHostRefused = 4,   // the request's Host line differs from the device address
    kExitSendFailed = 5,    // connect or send failed
    kExitDeviceClosed = 6,  // long: the device closed the connection before the bound
    kExitNoPair = 7,        // short --pair: no paired request offered, or --pair-edit failed
    kExitNoWholeReply = 8,  // short: sent, but the reply broke off or none came in time
    kExitNotKept = 9,       // long: received bytes or pictures could not be written to disk
    kExitAssertionFailed = 10,  // run: a step's expectation did not hold, and no step erred
    kExitStopped = 130,         // run: stopped by SIGINT/SIGTERM before its end
};

enum class CliCommand { None, Help, Version, List, Short, Long, Fleet, Run, Discover };

struct CliOptions {
    CliCommand command = CliCommand::None;

    // The window's defaults.
    std::string ip = device_defaults::kAddress;
    std::string user = device_defaults::kUser;
    std::string password = device_defaults::kPassword;
    std::string longPort = device_defaults::kLongPort;
    std::string shortPort = device_defaults::kShortPort;
    std::string dataDir;  // empty: beside the executable
    bool json = false;
    bool raw = false;  // text mode: device bytes as received, control bytes unescaped

    // list
    bool listShort = true;
    bool listLong = true;

    // short
    std::string interfaceName;
    std::optional<std::string> requestFile;
    bool pair = false;
    std::optional<std::string> pairEdit;
    double replyTimeoutSeconds = device_defaults::kReplyTimeoutSeconds;
    AuthScheme auth = AuthScheme::Basic;
    bool https = false;
    std::string caFile;     // empty: the system's store
    bool insecure = false;  // never a default

    // long
    std::vector<std::string> subscriptions;
    std::optional<double> forSeconds;
    std::optional<long> untilEvents;
    double replyWaitSeconds = 10;
    bool fullMessages = false;

    // fleet DEVICES long|short: the long or short options above apply to every device.
    std::string fleetDevicesFile;
    bool fleetLong = true;
    bool fleetRun = false;         // fleet DEVICES run PLAN...: the options of run below
    std::string passwordFile;      // empty: DIDUVOZ_PASSWORD, else the default
    bool passwordFromEnv = false;  // DIDUVOZ_PASSWORD was set

    // discover
    double discoverSeconds = 3;
    std::string discoverInterface;  // empty: every interface
    bool discoverIpv4Only = false;
    bool discoverIpv6Only = false;
    std::optional<std::string> discoverUnicast;

    // run PLAN...
    std::vector<std::string> plans;
    std::vector<std::string> envFiles;  // in order: a later file overrides an earlier one
    std::vector<std::string> vars;      // NAME=VALUE, over the environment files
    std::string reportJunit, reportTap, reportJson;
    bool bail = false;
    std::vector<std::string> stepPatterns;
    long repeat = 1;
    // Device settings given on the command line: they win over an environment file's.
    std::vector<std::string> givenSettings;
};

// args without the program name. passwordEnv: DIDUVOZ_PASSWORD, or nullptr when unset.
// False with error set for a bad command line; a request for help or the version gives command
// Help or Version.
bool ParseCliArgs(const std::vector<std::string>& args, const char* passwordEnv,
                  CliOptions& options, std::string& error);

std::string CliHelpText();

// The declarations ParseCliArgs parses with, for the completion generator: the program, each
// group of a command's options with the commands (and fleet's modes) whose lines take it, and the
// options a command's line refuses though they are declared for it.
struct CliDeclarations {
    CLI::App* program = nullptr;
    std::vector<std::pair<CLI::App*, std::vector<CLI::App*>>> groupsTakenBy;
    std::vector<std::pair<CLI::App*, std::vector<std::string>>> refusedBy;
};
void VisitCliDeclarations(const std::function<void(const CliDeclarations&)>& visit);
