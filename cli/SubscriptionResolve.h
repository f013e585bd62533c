#pragma once
// How a SUBSCRIPTION argument of "long" names a subscription file.
#include <optional>
#include <string>

// In order: an existing .xml file as given (path); "MODULE/NAME" or "MODULE/STEM" inside
// protocol_long; otherwise the modules of protocol_long in catalogue order, first by file stem
// ("SUBSCRIBE_SetSubscribe_test"), then by interface name ("SetSubscribe"). Names match exactly.
std::optional<std::string> ResolveSubscription(const std::string& dataDir,
                                               const std::string& argument);
