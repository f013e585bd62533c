#pragma once
// The catalogue of interfaces for the two connection kinds.
#include <list>
#include <string>
#include <vector>

#include "InterfaceFiles.h"

enum LinkMode : int { kLinkLong = 0, kLinkShort = 1 };

// One interface of the short connection.
struct API_INTERFACE {
    int nModule = 0;
    bool bChannel = false;
    std::string strName;
    std::string strPairName;
    std::string strBody;       // built-in records only; a file's body is read when it is used
    std::string strFile = {};  // the interface file, for records read from a tree
};

// One entry of the module combo box. number is the entry's item data in the short
// kind, -1 in the long kind (entries there carry text only).
struct ModuleEntry {
    std::string name;
    int number = -1;
};

// Names of the built-in modules, in combo-box order ("System" ... "Maintain").
const std::vector<std::string>& BuiltinModuleNames();

// The built-in sample interfaces in catalogue order; nModule is the module's position
// in BuiltinModuleNames() (0..6). defaultPassword goes Base64-encoded into "ModifyPassword".
std::vector<API_INTERFACE> BuiltinInterfaces(const std::string& defaultPassword);

// Index of the first entry whose name begins with prefix, letter case ignored;
// -1 when prefix is empty or no entry matches.
int FindModuleByPrefix(const std::vector<ModuleEntry>& modules, const std::string& prefix);

class CCatalogue {
public:
    // dataDir holds protocol_short and protocol_long.
    CCatalogue(std::string dataDir, std::string defaultPassword);

    // Discards everything and rebuilds for the kind. Short: directory modules first (numbers
    // 0..n-1, interfaces named from disk; no file is read), then the built-in modules numbered
    // n..n+6. Long: the modules of protocol_long, no records.
    void RebuildCatalogue(int nLinkMode);

    void AddInterface(int nModule, const std::string& name, const std::string& pairName,
                      const std::string& body, bool bChannel);

    // Rows of the interface list for a module. Short kind: strName of each record whose
    // nModule equals moduleNumber, in order. Long kind: the file stems of
    // protocol_long/<moduleName>/ scanned afresh.
    std::vector<std::string> InterfacesOfModule(int nLinkMode, const std::string& moduleName,
                                                int moduleNumber) const;

    // First record whose strName equals name exactly; nullptr when none.
    const API_INTERFACE* FindByName(const std::string& name) const;
    // First record whose strName is a prefix of path (byte comparison) ending at a boundary:
    // path equals strName or continues with '/' or '?' ("GetImageConfig/1"). Records with an
    // empty name never match. nullptr when none.
    const API_INTERFACE* FindByPrefixOf(const std::string& path) const;

    // The request body of a record: its file read now (refused over kRequestFileLimit), or the
    // built-in body.
    Result<std::string, RequestFileError> BodyOf(const API_INTERFACE& rec) const;

    const std::vector<ModuleEntry>& Modules() const { return m_modules; }
    const std::list<API_INTERFACE>& Records() const { return m_listInterface; }
    const std::string& DataDir() const { return m_dataDir; }
    std::string TreeDir(int nLinkMode) const;

private:
    std::string m_dataDir;
    std::string m_defaultPassword;
    std::vector<ModuleEntry> m_modules;
    std::list<API_INTERFACE> m_listInterface;
};
