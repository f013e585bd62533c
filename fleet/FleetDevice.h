#pragma once
// One device of a rack, as a line of the devices file names it; the password comes from the
// environment or an owner-only password file, never from that line.
#include <string>

struct FleetDevice {
    std::string name;  // also its data folder's name: <data-dir>/<name>/
    std::string address;
    std::string longPort;
    std::string shortPort;
    std::string user;
    std::string password;
};
