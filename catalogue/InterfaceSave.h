#pragma once
// Saving a request body as a new interface file: the file name the trees' naming rules give for
// an interface, and the refusal of what those rules cannot express.
#include <string>

#include "common/Result.h"

struct InterfaceSaveChoice {
    std::string module;    // a module directory, existing or new
    std::string name;      // the interface name
    std::string pairName;  // short kind: the paired interface, may be empty
    bool channel = false;  // short kind: the interface addresses a channel
};

struct InterfaceFileTarget {
    std::string fileName;  // "Name&Pair_1.xml", "SUBSCRIBE_Name_test.xml"
    std::string path;      // dataDir/protocol_short|protocol_long/module/fileName
    std::string dataDir;
    std::string tree;    // "protocol_short" or "protocol_long"
    std::string module;  // one folder name
};

enum class InterfaceSaveFault {
    Unnameable,    // the trees' naming rules or the file system cannot hold the choice
    SymbolicLink,  // the tree or module folder is a symbolic link
    WriteFailed,   // the folders or the file could not be made or written whole
};

struct InterfaceSaveError {
    InterfaceSaveFault fault = InterfaceSaveFault::Unnameable;
    std::string text;  // the sentence, naming what is wrong
};

// What the user is told.
inline const std::string& InterfaceSaveMessage(const InterfaceSaveError& error) {
    return error.text;
}

// The short-kind choice whose click composes a request to path again (path as on the request
// line, without its leading "/"): a trailing "/1" is the channel flag, and "PtzControl/1/Up" is
// how the PtzControl interface goes out. A path no name gives is offered as it stands, for the
// form's preview to refuse. The module and pair are left to the caller.
InterfaceSaveChoice ShortChoiceForPath(const std::string& path);

// Added to the file's name while it is written.
inline constexpr char kInterfaceTempSuffix[] = ".part";

// linkMode: kLinkShort or kLinkLong. The name read back from the composed path must be the one
// chosen, or the choice is refused: a short stem splits at the first '&' and '_', a long path
// at the first "SUBSCRIBE_" anywhere in it and the first "_test" after that. Refused too: a
// module or file name the file system cannot hold (the temporary name included), and a tree or
// module folder that is a symbolic link (it may lead out of the data folder).
Result<InterfaceFileTarget, InterfaceSaveError> ComposeInterfaceFile(
    const std::string& dataDir, int linkMode, const InterfaceSaveChoice& choice);

// Writes body to target.path, making the tree and module folders when they are new. Neither
// folder may be a symbolic link, even if one appeared after ComposeInterfaceFile. WriteFailed
// when the file could not be written whole.
Result<void, InterfaceSaveError> WriteInterfaceFile(const InterfaceFileTarget& target,
                                                    const std::string& body);
