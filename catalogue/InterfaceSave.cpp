#include "InterfaceSave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Catalogue.h"

namespace {
const char* const kLongPrefix = "SUBSCRIBE_";
const char* const kLongSuffix = "_test";
const char* const kChannelSuffix = "_1";
constexpr std::size_t kMaxFileName = 255;  // bytes in one name on the usual file systems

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
    if (module.size() > kMaxFileName) return "The module's name is too long.";
    return {};
}

std::string LongNameFromPath(const std::string& path) {
    const std::size_t prefix = path.find(kLongPrefix);
    if (prefix == std::string::npos) return {};
    const std::size_t start = prefix + std::strlen(kLongPrefix);
    const std::size_t end = path.find(kLongSuffix, start);
    return end == std::string::npos ? std::string() : path.substr(start, end - start);
}

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

InterfaceFileTarget Refused(std::string why) {
    InterfaceFileTarget out;
    out.refusal = std::move(why);
    return out;
}
}  // namespace

InterfaceFileTarget ComposeInterfaceFile(const std::string& dataDir, int linkMode,
                                         const InterfaceSaveChoice& choice) {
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
    if (out.fileName.size() > kMaxFileName) return Refused("The interface name is too long.");
    const std::string tree = JoinPath(dataDir, isShort ? "protocol_short" : "protocol_long");
    out.path = JoinPath(JoinPath(tree, choice.module), out.fileName);
    // A long interface's name is read from the first "SUBSCRIBE_" of the whole path, folders
    // included: a folder named so would give the file another name.
    if (!isShort && LongNameFromPath(out.path) != choice.name)
        return Refused("The folder " + JoinPath(tree, choice.module) + " holds \"" + kLongPrefix +
                       "\": the interface would be read under another name.");
    return out;
}

bool WriteInterfaceFile(const std::string& path, const std::string& body, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) {
        error = "Cannot make the folder for " + path + ": " + ec.message();
        return false;
    }
    // Written beside and renamed into place, so a failed write never leaves half a file where an
    // interface was.
    const std::string temp = path + ".part";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temp.c_str(), "wb"),
                                                         std::fclose);
    if (!file) {
        error = "Cannot write " + path + ": " + ErrnoText();
        return false;
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), file.get()) == body.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        error = "Cannot write " + path + ": " + ErrnoText();
        std::filesystem::remove(temp, ec);
        return false;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "Cannot write " + path + ": " + ec.message();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return false;
    }
    return true;
}
