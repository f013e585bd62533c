// ParseInterfaceFileName on any stem: the parts it gives are pieces of the stem in their places.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/InterfaceFiles.h"

// Checks the parse as properties of the stem, not as fixed answers: for "abc&def_x", a name "abc"
// with pair "def" and the channel flag set passes every check below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stem(reinterpret_cast<const char*>(data), size);
    const InterfaceFileName f = ParseInterfaceFileName(stem);
    // A stem that is empty or starts with '&' or '_' must give no name, no pair and no channel
    // flag.
    if (stem.empty() || stem[0] == '&' || stem[0] == '_') {
        if (!f.strName.empty() || !f.strPairName.empty() || f.bChannel) std::abort();
        return 0;
    }
    const bool hasAmp = stem.find('&') != std::string::npos;
    if (f.strName.empty() || stem.compare(0, f.strName.size(), f.strName) != 0) std::abort();
    if (f.strName.find('&') != std::string::npos) std::abort();
    // '_' is barred from the name only when the stem has no '&'.
    if (!hasAmp && f.strName.find('_') != std::string::npos) std::abort();
    // The channel flag must be set exactly when the stem holds some '_'.
    if (f.bChannel != (stem.find('_') != std::string::npos)) std::abort();
    if (f.strPairName.find('_') != std::string::npos) std::abort();
    // A pair name must follow the name directly, with one '&' in between.
    if (!f.strPairName.empty() &&
        stem.compare(f.strName.size(), f.strPairName.size() + 1, "&" + f.strPairName) != 0)
        std::abort();
    return 0;
}
