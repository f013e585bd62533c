#pragma once
// How a subscription is named, for "long" and for plans alike.
#include <optional>
#include <string>

namespace runner {

// The file of protocol_long under dataDir for name: in module (empty: the modules in catalogue
// order), first by file stem ("SUBSCRIBE_SetSubscribe_test", ".xml" allowed), then by interface
// name ("SetSubscribe"). Names match exactly; a name holding '/' finds nothing.
std::optional<std::string> FindSubscriptionFile(const std::string& dataDir,
                                                const std::string& module, const std::string& name);

}  // namespace runner
