#include "InterfaceSave.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Catalogue.h"
#include "platform/Files.h"

namespace {
const char* const kLongPrefix = "SUBSCRIBE_";
const char* const kLongSuffix = "_test";
const char* const kChannelSuffix = "_1";

// A name goes into a request line ("POST /name HTTP/1.1") and into a file name: no path
// separators, spaces or control characters.
std::string NamePartRefusal(const std::string& what, const std::string& text) {
    if (text.empty()) return "The " + what + " is empty.";
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F || c == '/' || c == '\\') {
            std::string why = "The " + what + " \"";
            why += text;
            why += "\" holds a space, a slash or a control character.";
            return why;
        }
    return {};
}

std::string ModuleRefusal(const std::string& module) {
    if (module.empty()) return "The module is empty.";
    if (module == "." || module == "..")
        return "The module \"" + module + "\" is not a folder name.";
    for (unsigned char c : module)
        if (c < ' ' || c == 0x7F || c == '/' || c == '\\')
            return "The module \"" + module + "\" holds a slash or a control character.";
    return {};
}

// The longest name the file system under dataDir takes, in bytes.
std::size_t NameMax(const std::string& dataDir) { return platform::LongestFileName(dataDir); }

// A folder the file would go through: a link in it could lead anywhere.
std::string LinkRefusal(const std::string& folder) {
    if (platform::IsSymbolicLink(folder))
        return "The folder " + folder +
               " is a symbolic link: an interface is saved only in a real folder of the data "
               "folder.";
    return {};
}

std::string LongNameFromPath(const std::string& path) {
    const std::size_t prefix = path.find(kLongPrefix);
    if (prefix == std::string::npos) return {};
    const std::size_t start = prefix + std::strlen(kLongPrefix);
    const std::size_t end = path.find(kLongSuffix, start);
    return end == std::string::npos ? std::string() : path.substr(start, end - start);
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Failure<InterfaceSaveError> Refused(std::string why,
                                    InterfaceSaveFault fault = InterfaceSaveFault::Unnameable) {
    return Fail(InterfaceSaveError{fault, std::move(why)});
}
}  // namespace

Result<InterfaceFileTarget, InterfaceSaveError> ComposeInterfaceFile(
    const std::string& dataDir, int linkMode, const InterfaceSaveChoice& choice) {
    if (std::string why = ModuleRefusal(choice.module); !why.empty()) return Refused(why);
    if (std::string why = NamePartRefusal("interface name", choice.name); !why.empty())
        return Refused(why);
    const bool isShort = linkMode == kLinkShort;
    std::string stem;
    if (isShort) {
        // The stem splits at its first '&' and first '_': neither can be part of the name, and
        // the paired name ends at the first '_' too.
        if (choice.name.find_first_of("&_") != std::string::npos)
            return Refused(
                "An interface name cannot hold '&' or '_': the file name ends it there.");
        stem = choice.name;
        if (!choice.pairName.empty()) {
            if (std::string why = NamePartRefusal("paired name", choice.pairName); !why.empty())
                return Refused(why);
            if (choice.pairName.find('_') != std::string::npos)
                return Refused("A paired name cannot hold '_': the file name ends it there.");
            stem += "&" + choice.pairName;
        }
        if (choice.channel) stem += kChannelSuffix;
    } else {
        if (!choice.pairName.empty() || choice.channel)
            return Refused("Interfaces of the long connection have no paired name or channel.");
        if (choice.name.find(kLongSuffix) != std::string::npos)
            return Refused("An interface name cannot hold \"_test\": the file name ends it there.");
        stem = std::string(kLongPrefix) + choice.name + kLongSuffix;
    }

    InterfaceFileTarget out;
    out.fileName = stem + ".xml";
    const std::size_t nameMax = NameMax(dataDir);
    if (choice.module.size() > nameMax)
        return Refused("The module's name is too long: " + std::to_string(choice.module.size()) +
                       " bytes, and the file system takes names of at most " +
                       std::to_string(nameMax) + ".");
    // The temporary name is the longer one, and the one a write fails on.
    const std::size_t fileMax = nameMax - (sizeof kInterfaceTempSuffix - 1);
    if (out.fileName.size() > fileMax)
        return Refused("The interface name is too long: its file name would be " +
                       std::to_string(out.fileName.size()) + " bytes, and at most " +
                       std::to_string(fileMax) + " fit (the file system takes names of at most " +
                       std::to_string(nameMax) + " bytes, and the file is first written with \"" +
                       kInterfaceTempSuffix + "\" added).");
    out.dataDir = dataDir;
    out.tree = isShort ? "protocol_short" : "protocol_long";
    out.module = choice.module;
    const std::string tree = JoinPath(dataDir, out.tree);
    const std::string moduleDir = JoinPath(tree, choice.module);
    out.path = JoinPath(moduleDir, out.fileName);
    // A long interface's name is read from the first "SUBSCRIBE_" of the whole path, folders
    // included: a folder named so would give the file another name.
    if (!isShort && LongNameFromPath(out.path) != choice.name)
        return Refused("The folder " + moduleDir + " holds \"" + kLongPrefix +
                       "\": the interface would be read under another name.");
    for (const std::string& folder : {tree, moduleDir})
        if (std::string why = LinkRefusal(folder); !why.empty())
            return Refused(why, InterfaceSaveFault::SymbolicLink);
    return out;
}

Result<void, InterfaceSaveError> WriteInterfaceFile(const InterfaceFileTarget& target,
                                                    const std::string& body) {
    const auto failed = [](std::string why) {
        return Fail(InterfaceSaveError{InterfaceSaveFault::WriteFailed, std::move(why)});
    };
    const std::string& path = target.path;
    // Each folder below the data folder is opened by name from the one above, never through a
    // link, so a link put there after the form was filled in cannot take the file elsewhere.
    // Written beside and renamed into place, so a failed write never leaves half a file where an
    // interface was.
    const platform::BeneathWrite written =
        platform::WriteBeneath(target.dataDir, {target.tree, target.module}, target.fileName,
                               target.fileName + kInterfaceTempSuffix, body);
    if (written.status == platform::BeneathWrite::Status::FolderFailed) {
        return failed("Cannot make the folder for " + path + ": " +
                      (written.error == ELOOP
                           ? std::string("a folder on the way is a symbolic link")
                           : ErrnoText(written.error)));
    }
    if (written.status == platform::BeneathWrite::Status::FileFailed)
        return failed("Cannot write " + path + ": " + ErrnoText(written.error));
    return {};
}

InterfaceSaveChoice ShortChoiceForPath(const std::string& path) {
    InterfaceSaveChoice choice;
    choice.name = path;
    auto endsWith = [&](const std::string& tail) {
        return choice.name.size() > tail.size() &&
               choice.name.compare(choice.name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (choice.name == "PtzControl/1/Up") choice.name = "PtzControl/1";
    if (endsWith("/1")) {
        choice.name.resize(choice.name.size() - 2);
        choice.channel = true;
    }
    return choice;
}
