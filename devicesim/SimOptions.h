#pragma once
// The simulator's command line, declared once: the simulator parses with it and the completion
// generator walks it.
#include <cstddef>
#include <string>
#include <vector>

#include "ShortPortServer.h"
#include "common/DeviceDefaults.h"

namespace CLI {
class App;
}

namespace devsim {

struct SimOptions {
    bool discoverable = false;
    int ignoreProbes = 0;
    bool wrongRelatesTo = false;
    int longPort = 0, shortPort = 0;
    bool noLong = false, noShort = false, commands = false;
    std::string user = device_defaults::kUser, password = device_defaults::kPassword;
    std::string serverAddress;
    double alarmEvery = 0, smartEvery = 0;
    std::string smartType = "Face";
    int smartTargets = 2, smartWrap = 0;
    std::string pushFile;
    std::size_t chunk = 0;
    int pause = 0;
    std::string shape = "normal";
    int shortDelay = 0;
    std::string bind = "127.0.0.1";
    std::string digest;            // empty: Basic; else "MD5" or "SHA-256"
    std::vector<std::string> tls;  // certificate and key files
    int devices = 1;
    std::string record;  // folder of <n>.bin files; empty: none
    std::size_t smartSize = 20481;
    std::string devicesFile;  // DEVICES file for diduvoz-cli fleet; empty: none
    // NAME=... rules breaking one short interface's replies, as given.
    std::vector<std::string> statusRules, delayRules, headerRules, replyRules;
    bool pushWhileSubscribed = false, ignoreUnsubscribe = false, smartBrokenJpeg = false;
};

// A refused value names its option in `bad`.
void DeclareSimCommandLine(CLI::App& app, SimOptions& o, std::string& bad);

// --short-shape's words; false for an unknown one.
bool ParseShortShape(const std::string& name, ShortReplyShape& shape);

}  // namespace devsim
