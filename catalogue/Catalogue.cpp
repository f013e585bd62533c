/*
 * Builds the list of modules and interfaces that a short or long link offers, from a data
 * directory's protocol trees plus a built-in table. In short mode, RebuildCatalogue numbers
 * directory modules first and built-in modules after them. It records file-backed interfaces by
 * name and path only, and BodyOf reads the file later on demand. Long mode keeps only module
 * names, with number -1, and InterfacesOfModule rescans the module's directory on every call.
 * Lookups by name and by path prefix walk the same list in order, so RebuildCatalogue must run
 * before any query, and each rebuild replaces all prior contents.
 */
#include "Catalogue.h"

#include <cctype>
#include <utility>

#include "codec/Base64.h"
#include "request/RequestText.h"

// A function-local static built on first use; its seven names are indexed by the module numbers 0
// to 6 used in BuiltinInterfaces.
const std::vector<std::string>& BuiltinModuleNames() {
    static const std::vector<std::string> names = {"System",  "Image",    "PTZ",     "Alarm",
                                                   "Network", "Security", "Maintain"};
    return names;
}

// Module numbers here are 0-based positions in BuiltinModuleNames and are shifted by
// RebuildCatalogue. The fields follow AddInterface's order: module, channel flag, name, paired
// name, and inline body. An empty pair name means no paired interface, and an empty body is
// returned as-is by BodyOf.
std::vector<API_INTERFACE> BuiltinInterfaces(const std::string& defaultPassword) {
    const std::string preset = BuiltinHeader("presetInfo");
    const std::string cruise = BuiltinHeader("cruiseInfo");
    const std::string action = BuiltinHeader("actionInfo");
    const std::string config = BuiltinHeader("config");
    const std::string cruiseItems =
        "\t<presetInfo>\r\n"
        "\t\t<item id=\"2\">\r\n"
        "\t\t\t<speed>5</speed>\r\n"
        "\t\t\t<holdTime>5</holdTime>\r\n"
        "\t\t</item>\r\n"
        "\t</presetInfo>\r\n"
        "</cruiseInfo>";
    // The default password goes into ModifyPassword's body Base64-encoded, as both the old and the
    // new password.
    const std::string pw = EncodeBase64Text(CBase64{}, defaultPassword);

    return {
        {0, false, "GetDeviceInfo", "", ""},
        {0, false, "GetDateAndTime", "SetDateAndTime", ""},
        {1, true, "GetImageConfig", "SetImageConfig", ""},
        {1, true, "GetStreamCaps", "", ""},
        {1, true, "GetVideoStreamConfig", "SetVideoStreamConfig", ""},
        {1, true, "GetAudioStreamConfig", "SetAudioStreamConfig", ""},
        {1, true, "GetImageOsdConfig", "SetImageOsdConfig", ""},
        {1, true, "GetPrivacyMaskConfig", "SetPrivacyMaskConfig", ""},
        {1, false, "RequestKeyFrame", "", ""},
        {2, true, "PtzGetCaps", "", ""},
        {2, true, "PtzGetProtocolConfig", "PtzSetProtocolConfig", ""},
        {2, true, "PtzGetPresets", "", ""},
        {2, true, "PtzAddPreset", "", preset + "<name>p1</name>\r\n</presetInfo>"},
        {2, true, "PtzDeletePreset", "", preset + "<id>1</id>\r\n</presetInfo>"},
        {2, true, "PtzModifyPresetPosition", "", preset + "<id>3</id>\r\n</presetInfo>"},
        {2, true, "PtzModifyPresetName", "",
         preset + "<id>1</id>\r\n\t<name>aa1</name>\r\n</presetInfo>"},
        {2, true, "PtzGotoPreset", "", preset + "<id>2</id>\r\n</presetInfo>"},
        {2, true, "PtzGetCruises", "", ""},
        {2, true, "PtzGetCruise", "", cruise + "<id>1</id>\r\n</cruiseInfo>"},
        {2, true, "PtzAddCruise", "",
         cruise + "<name type=\"string\"><![CDATA[c2]]></name>\r\n" + cruiseItems},
        {2, true, "PtzDeleteCruise", "", cruise + "<id>2</id>\r\n</cruiseInfo>"},
        {2, true, "PtzModifyCruise", "",
         cruise + "<name type=\"string\"><![CDATA[c2]]></name>\r\n\t<id>1</id>\r\n" + cruiseItems},
        {2, true, "PtzRunCruise", "", cruise + "<id>2</id>\r\n</cruiseInfo>"},
        {2, true, "PtzStopCruise", "", ""},
        {2, true, "PtzControl", "", action + "<speed>4</speed>\r\n</actionInfo>"},
        {3, true, "GetMotionConfig", "SetMotionConfig", ""},
        {3, true, "GetAlarmInConfig", "SetAlarmInConfig", ""},
        {3, true, "GetAlarmOutConfig", "SetAlarmOutConfig", ""},
        {3, true, "ManualAlarmOut", "",
         config + "<action>\r\n\t\t<status>true</status>\r\n\t</action>\r\n</config>"},
        {3, false, "GetAlarmStatus", "", ""},
        {3, false, "GetAlarmServerConfig", "SetAlarmServerConfig", ""},
        {4, false, "GetPortConfig", "SetPortConfig", ""},
        {4, false, "GetDdnsConfig", "SetDdnsConfig", ""},
        {4, false, "GetNetBasicConfig", "SetNetBasicConfig", ""},
        {4, false, "GetNetPppoeConfig", "SetNetPppoeConfig", ""},
        {5, false, "ModifyPassword", "",
         config + "<userPassword>\r\n\t\t<oldPassword><![CDATA[" + pw +
             "]]></oldPassword>\r\n\t\t<password><![CDATA[" + pw +
             "]]></password>\r\n\t</userPassword>\r\n</config>"},
        {6, false, "Reboot", "", ""},
    };
}

// Compares case-insensitively and returns the first module in list order, or -1 if none matches.
// For example, "pt" finds "PTZ". An empty prefix returns -1 rather than matching the first module.
int FindModuleByPrefix(const std::vector<ModuleEntry>& modules, const std::string& prefix) {
    if (prefix.empty()) return -1;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (size_t i = 0; i < modules.size(); ++i) {
        const std::string& name = modules[i].name;
        if (name.size() < prefix.size()) continue;
        bool match = true;
        for (size_t k = 0; k < prefix.size() && match; ++k)
            match = lower(name[k]) == lower(prefix[k]);
        if (match) return static_cast<int>(i);
    }
    return -1;
}

CCatalogue::CCatalogue(std::string dataDir, std::string defaultPassword)
    : m_dataDir(std::move(dataDir)), m_defaultPassword(std::move(defaultPassword)) {}

std::string CCatalogue::TreeDir(int nLinkMode) const {
    return JoinPath(m_dataDir, nLinkMode == kLinkShort ? "protocol_short" : "protocol_long");
}

// Clearing both lists first means a rebuild never mixes modes. A link mode that is neither short
// nor long leaves the catalogue empty.
void CCatalogue::RebuildCatalogue(int nLinkMode) {
    m_modules.clear();
    m_listInterface.clear();
    if (nLinkMode == kLinkLong) {
        for (std::string& name : ScanModules(TreeDir(kLinkLong)))
            m_modules.push_back({std::move(name), -1});
        return;
    }
    if (nLinkMode != kLinkShort) return;

    const std::string tree = TreeDir(kLinkShort);
    for (const std::string& module : ScanModules(tree)) {
        // Directory modules are numbered 0, 1, … in scan order. With two of them, System becomes
        // 2, and the built-in PTZ interfaces (2) become 4.
        const int number = static_cast<int>(m_modules.size());
        m_modules.push_back({module, number});
        const std::string dir = JoinPath(tree, module);
        for (const std::string& stem : ScanInterfaceFiles(dir)) {
            InterfaceFileName parsed = ParseInterfaceFileName(stem);
            // Names only: a body is read when its interface is used, so listing never pays
            // for a large file and a broken one cannot stop the whole catalogue.
            AddInterface(number, parsed.strName, parsed.strPairName, "", parsed.bChannel);
            // Relies on AddInterface having just appended this record at the back.
            m_listInterface.back().strFile = JoinPath(dir, stem + ".xml");
        }
    }
    // Built-in modules follow the directory modules with their own numbers, so a module
    // number never stands for two combo entries.
    const int base = static_cast<int>(m_modules.size());
    const auto& names = BuiltinModuleNames();
    for (size_t k = 0; k < names.size(); ++k)
        m_modules.push_back({names[k], base + static_cast<int>(k)});
    for (API_INTERFACE& rec : BuiltinInterfaces(m_defaultPassword)) {
        // Shifts the built-in module numbers past the directory modules, matching the numbers just
        // given to their names.
        rec.nModule += base;
        m_listInterface.push_back(std::move(rec));
    }
}

void CCatalogue::AddInterface(int nModule, const std::string& name, const std::string& pairName,
                              const std::string& body, bool bChannel) {
    m_listInterface.push_back({nModule, bChannel, name, pairName, body});
}

// In long mode, moduleNumber is ignored and the directory is read on every call. In short mode,
// moduleName is ignored and rows keep list order.
std::vector<std::string> CCatalogue::InterfacesOfModule(int nLinkMode,
                                                        const std::string& moduleName,
                                                        int moduleNumber) const {
    std::vector<std::string> rows;
    if (nLinkMode == kLinkLong) {
        // Without a module (or with a name that leaves the tree) there is nothing to list;
        // files lying directly in the tree are not interfaces.
        if (moduleName.empty() || moduleName == "." || moduleName == ".." ||
            moduleName.find('/') != std::string::npos)
            return rows;
        return ScanInterfaceFiles(JoinPath(TreeDir(kLinkLong), moduleName));
    }
    for (const API_INTERFACE& rec : m_listInterface)
        if (rec.nModule == moduleNumber) rows.push_back(rec.strName);
    return rows;
}

// Records with a file path are read only now, so a missing or broken file surfaces here as the
// error rather than at rebuild. Built-in records return their inline body.
Result<std::string, RequestFileError> CCatalogue::BodyOf(const API_INTERFACE& rec) const {
    if (rec.strFile.empty()) return rec.strBody;
    return ReadInterfaceFile(rec.strFile);
}

// Returns the first record with the exact name, so a directory interface shadows a built-in one of
// the same name. The pointer stays valid only until the next rebuild.
const API_INTERFACE* CCatalogue::FindByName(const std::string& name) const {
    for (const API_INTERFACE& rec : m_listInterface)
        if (rec.strName == name) return &rec;
    return nullptr;
}

// First match in list order wins. "GetDeviceInfo/1" and "GetDeviceInfo?a" both match
// GetDeviceInfo, while "GetDeviceInfoX" does not.
const API_INTERFACE* CCatalogue::FindByPrefixOf(const std::string& path) const {
    for (const API_INTERFACE& rec : m_listInterface) {
        const std::string& name = rec.strName;
        // The name must end at a path boundary: "Get" must not claim "GetDeviceInfo", and an
        // empty name (a file named "&x.xml") must not claim every path.
        if (name.empty() || path.compare(0, name.size(), name) != 0) continue;
        if (path.size() == name.size() || path[name.size()] == '/' || path[name.size()] == '?')
            return &rec;
    }
    return nullptr;
}
