/*
 * Tests of the interface catalogue, which is rebuilt from a data folder for either kind of link.
 * In the short kind there is one module per directory of protocol_short, sorted by name and
 * numbered from 0, followed by seven built-in modules that hold 37 built-in records. The helpers
 * flatten the module list into names or numbers so that a whole list can be checked in one
 * expectation. Each test makes a fresh TestDir and constructs CCatalogue with that folder and a
 * password. RebuildCatalogue must run before Modules, Records or the finders show anything from
 * disk. AddInterface, FindModuleByPrefix and BuiltinInterfaces are also checked on their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/Catalogue.h"
#include "tests/TestDir.h"

namespace {

// The built-in module names in the order the catalogue lists them after any directory modules;
// every comparison of module names below relies on this order.
const std::vector<std::string> kBuiltinModules = {"System",  "Image",    "PTZ",     "Alarm",
                                                  "Network", "Security", "Maintain"};

// Flattens modules to their names, keeping catalogue order, so whole lists compare with EXPECT_EQ.
std::vector<std::string> Names(const std::vector<ModuleEntry>& modules) {
    std::vector<std::string> out;
    for (const ModuleEntry& m : modules) out.push_back(m.name);
    return out;
}

// Flattens modules to their numbers in catalogue order; in the long kind every number is -1.
std::vector<int> Numbers(const std::vector<ModuleEntry>& modules) {
    std::vector<int> out;
    for (const ModuleEntry& m : modules) out.push_back(m.number);
    return out;
}

// Finds a module's number by exact name and gives -1 when no module has it; a long-kind module
// also has -1, so a miss and a long module look the same here.
int NumberOf(const CCatalogue& cat, const std::string& name) {
    for (const ModuleEntry& m : cat.Modules())
        if (m.name == name) return m.number;
    return -1;
}

// With no protocol_short folder only built-ins remain: seven modules numbered 0 to 6 and 37
// records, the sum of the per-module counts 2, 7, 16, 6, 4, 1 and 1 checked in
// Builtins.TableFields.
TEST(Catalogue, EmptyShortTreeGivesTheSevenBuiltins) {
    TestDir dir;  // no protocol_short at all
    CCatalogue cat(dir.path(), "580297");
    cat.RebuildCatalogue(kLinkShort);
    EXPECT_EQ(Names(cat.Modules()), kBuiltinModules);
    EXPECT_EQ(Numbers(cat.Modules()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(cat.Records().size(), 37u);

    const std::vector<std::string> ptz = {
        "PtzGetCaps",          "PtzGetProtocolConfig", "PtzGetPresets",
        "PtzAddPreset",        "PtzDeletePreset",      "PtzModifyPresetPosition",
        "PtzModifyPresetName", "PtzGotoPreset",        "PtzGetCruises",
        "PtzGetCruise",        "PtzAddCruise",         "PtzDeleteCruise",
        "PtzModifyCruise",     "PtzRunCruise",         "PtzStopCruise",
        "PtzControl"};
    // PTZ holds 16 of the 37 records, and they come back in table order, not sorted: PtzGetCruises
    // comes before PtzGetCruise.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "PTZ", NumberOf(cat, "PTZ")), ptz);
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "System", 0),
              (std::vector<std::string>{"GetDeviceInfo", "GetDateAndTime"}));
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "Maintain", 6),
              (std::vector<std::string>{"Reboot"}));
    EXPECT_TRUE(cat.InterfacesOfModule(kLinkShort, "", -1).empty());  // nothing selected
}

// Three directory modules take numbers 0 to 2, so the seven built-ins move to 3 to 9. A loose file
// at the top of the tree makes no module, but an empty directory still does.
TEST(Catalogue, DirectoryModulesComeFirstAndKeepTheirOwnRecords) {
    TestDir dir;
    dir.Write("protocol_short/Video/GetStreamConfig&SetStreamConfig_1.xml", "<q/>");
    dir.Write("protocol_short/Video/GetDeviceInfo.xml", "");  // same name as a built-in
    dir.Write("protocol_short/Device/GetDeviceInfo.xml", "<mine/>");
    dir.Write("protocol_short/Device/&broken.xml", "body");
    std::filesystem::create_directories(dir / "protocol_short/Empty");
    dir.Write("protocol_short/loose.xml", "");  // not in a module
    CCatalogue cat(dir.path(), "580297");
    cat.RebuildCatalogue(kLinkShort);

    std::vector<std::string> wantNames = {"Device", "Empty", "Video"};
    wantNames.insert(wantNames.end(), kBuiltinModules.begin(), kBuiltinModules.end());
    EXPECT_EQ(Names(cat.Modules()), wantNames);
    EXPECT_EQ(Numbers(cat.Modules()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Sorted by name: "&broken" sorts before "GetDeviceInfo"; its fields are empty.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "Device", 0),
              (std::vector<std::string>{"", "GetDeviceInfo"}));
    // The empty directory keeps its number 1 but lists no interfaces.
    EXPECT_TRUE(cat.InterfacesOfModule(kLinkShort, "Empty", 1).empty());
    // The stems are sorted by name, so "GetDeviceInfo" comes before
    // "GetStreamConfig&SetStreamConfig_1", and each stem is shown as its parsed name.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "Video", 2),
              (std::vector<std::string>{"GetDeviceInfo", "GetStreamConfig"}));
    // The built-in System module (number 3 now) lists only its own two records.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "System", 3),
              (std::vector<std::string>{"GetDeviceInfo", "GetDateAndTime"}));

    // Records follow module order, so the first record is the "&broken" file of module 0. Its
    // leading '&' empties every parsed field, yet BodyOf still returns the file's content.
    const API_INTERFACE& first = cat.Records().front();
    EXPECT_EQ(first.nModule, 0);
    EXPECT_EQ(first.strName, "");
    EXPECT_EQ(first.strPairName, "");
    EXPECT_FALSE(first.bChannel);
    EXPECT_EQ(cat.BodyOf(first).value(), "body");

    // Names repeat across modules; a lookup takes the first in catalogue order.
    const API_INTERFACE* dev = cat.FindByName("GetDeviceInfo");
    ASSERT_NE(dev, nullptr);
    // Module 0 comes first, so its GetDeviceInfo wins over Video's copy at 2 and over the built-in
    // System one at 3.
    EXPECT_EQ(dev->nModule, 0);
    EXPECT_EQ(cat.BodyOf(*dev).value(), "<mine/>");

    const API_INTERFACE* stream = cat.FindByName("GetStreamConfig");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->nModule, 2);
    // The text after '&' up to '_' becomes the pair name, and the "_1" suffix sets the channel
    // flag.
    EXPECT_EQ(stream->strPairName, "SetStreamConfig");
    EXPECT_TRUE(stream->bChannel);
    EXPECT_EQ(cat.BodyOf(*stream).value(), "<q/>");
    EXPECT_EQ(cat.FindByName("NoSuchInterface"), nullptr);
}

// FindByPrefixOf takes a record whose name starts the path and is followed by the end, '/' or '?'.
// For "GetNothing", "Get" is a prefix but 'N' is no boundary, so nothing matches. The empty name
// from "&x" starts every path but is never taken.
TEST(Catalogue, FindByPrefixOfStopsAtAPathBoundary) {
    TestDir dir;
    dir.Write("protocol_short/A/Get.xml", "");
    dir.Write("protocol_short/A/&x.xml", "");
    CCatalogue cat(dir.path(), "580297");
    cat.RebuildCatalogue(kLinkShort);

    struct Case {
        const char* path;
        const char* found;  // nullptr: no record
    } cases[] = {
        {"GetImageConfig/1", "GetImageConfig"},
        {"GetImageConfig", "GetImageConfig"},
        {"GetDeviceInfo?x=1", "GetDeviceInfo"},
        {"PtzGetCruise/1", "PtzGetCruise"},  // not "PtzGetCruises", which is listed first
        {"PtzGetCruises/1", "PtzGetCruises"},
        {"Get/1", "Get"},
        {"GetNothing", nullptr},  // neither "Get" nor the empty name claims it
        {"", nullptr},
    };
    // SCOPED_TRACE puts the path into any failure message, because all the cases run in one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const API_INTERFACE* rec = cat.FindByPrefixOf(c.path);
        if (!c.found) {
            EXPECT_EQ(rec, nullptr);
        } else {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->strName, c.found);
        }
    }
}

// In the long kind, modules are directory names numbered -1 and Records is empty, with no
// built-ins. Interfaces are whole stems of .xml files, read from the module's directory on each
// call.
TEST(Catalogue, LongKindListsFileStemsAndNoBuiltins) {
    TestDir dir;
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<s/>");
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Alarm&X_1_test.xml", "");
    dir.Write("protocol_long/Subscribe/readme.txt", "");
    std::filesystem::create_directories(dir / "protocol_long/Other");
    dir.Write("protocol_long/Top.xml", "");
    dir.Write("protocol_short/Device/GetDeviceInfo.xml", "");
    CCatalogue cat(dir.path(), "580297");

    // The short rebuild first fills Records, so the empty Records after the long rebuild shows
    // that switching kinds clears them, built-ins included.
    cat.RebuildCatalogue(kLinkShort);
    ASSERT_FALSE(cat.Records().empty());
    cat.RebuildCatalogue(kLinkLong);
    EXPECT_EQ(Names(cat.Modules()), (std::vector<std::string>{"Other", "Subscribe"}));
    EXPECT_EQ(Numbers(cat.Modules()), (std::vector<int>{-1, -1}));
    EXPECT_TRUE(cat.Records().empty());
    EXPECT_EQ(cat.FindByName("GetDeviceInfo"), nullptr);

    // Stems are shown whole: no grammar in the long tree.
    EXPECT_EQ(
        cat.InterfacesOfModule(kLinkLong, "Subscribe", -1),
        (std::vector<std::string>{"SUBSCRIBE_Alarm&X_1_test", "SUBSCRIBE_SetSubscribe_test"}));
    EXPECT_TRUE(cat.InterfacesOfModule(kLinkLong, "Other", -1).empty());
    // No module, or a name that would leave the tree: the tree's own files never show.
    for (const char* bad : {"", ".", "..", "Subscribe/../.."}) {
        SCOPED_TRACE(bad);
        // Each bad name gives an empty list, rather than the files at the top of the tree or
        // outside it.
        EXPECT_TRUE(cat.InterfacesOfModule(kLinkLong, bad, -1).empty());
    }

    // Selection is scanned afresh.
    dir.Write("protocol_long/Other/SUBSCRIBE_New_test.xml", "");
    // This file was written after the rebuild and still shows, because the long kind lists a
    // module from disk on each call.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkLong, "Other", -1),
              (std::vector<std::string>{"SUBSCRIBE_New_test"}));

    // A data folder with no protocol_long gives no modules at all; the long kind adds nothing of
    // its own.
    TestDir empty;
    CCatalogue none(empty.path(), "580297");
    none.RebuildCatalogue(kLinkLong);
    EXPECT_TRUE(none.Modules().empty());
}

// RebuildCatalogue discards all earlier records, including ones from AddInterface. The count is 37
// built-ins plus GetA, which makes 38; "Extra" is gone, and GetA's body shows the second write.
TEST(Catalogue, RebuildStartsFromEmpty) {
    TestDir dir;
    dir.Write("protocol_short/Device/GetA.xml", "one");
    CCatalogue cat(dir.path(), "580297");
    cat.RebuildCatalogue(kLinkShort);
    cat.AddInterface(99, "Extra", "", "", false);
    dir.Write("protocol_short/Device/GetA.xml", "two");
    cat.RebuildCatalogue(kLinkShort);
    EXPECT_EQ(cat.Records().size(), 38u);
    EXPECT_EQ(cat.FindByName("Extra"), nullptr);
    ASSERT_NE(cat.FindByName("GetA"), nullptr);
    EXPECT_EQ(cat.BodyOf(*cat.FindByName("GetA")).value(), "two");
}

// Listing reads names only: a huge (sparse) file costs nothing until its interface is used,
// and then it is refused with its size while its neighbours still read.
TEST(Catalogue, ListingReadsNoBodyAndAHugeFileIsRefusedWhenUsed) {
    TestDir dir;
    const std::string huge = dir.Write("protocol_short/Device/SetHuge&SetOther.xml", "<x/>");
    // Truncating to 1 << 40 makes the file 1099511627776 bytes long but sparse. Listing still
    // works, because names come from file names alone.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
    dir.Write("protocol_short/Device/SetSmall.xml", "<s/>");
    CCatalogue cat(dir.path(), "580297");
    cat.RebuildCatalogue(kLinkShort);
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "Device", 0),
              (std::vector<std::string>{"SetHuge", "SetSmall"}));

    const API_INTERFACE* rec = cat.FindByName("SetHuge");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->strPairName, "SetOther");
    // A record from a directory holds no body text; BodyOf reads it when asked.
    EXPECT_EQ(rec->strBody, "");
    const auto read = cat.BodyOf(*rec);
    ASSERT_FALSE(read);
    // The refusal message names the file's path and its exact size in bytes.
    const std::string refusal = RequestFileMessage(read.error());
    EXPECT_NE(refusal.find(huge), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("1099511627776 bytes"), std::string::npos) << refusal;

    // Read when used, so an edit on disk shows without a rebuild.
    dir.Write("protocol_short/Device/SetSmall.xml", "<edited/>");
    EXPECT_EQ(cat.BodyOf(*cat.FindByName("SetSmall")).value(), "<edited/>");
    // For a built-in record, BodyOf gives the stored strBody, since there is no file to read.
    EXPECT_EQ(cat.BodyOf(*cat.FindByName("PtzControl")).value(),
              cat.FindByName("PtzControl")->strBody);
}

// With no rebuild, Records holds only what AddInterface appends, in call order and unsorted, so B
// comes before A. The empty password does not matter here.
TEST(Catalogue, AddInterfaceAppendsInOrder) {
    TestDir dir;
    CCatalogue cat(dir.path(), "");
    cat.AddInterface(4, "B", "SetB", "<b/>", true);
    cat.AddInterface(4, "A", "", "", false);
    ASSERT_EQ(cat.Records().size(), 2u);
    const API_INTERFACE& b = cat.Records().front();
    EXPECT_EQ(b.nModule, 4);
    EXPECT_EQ(b.strName, "B");
    EXPECT_EQ(b.strPairName, "SetB");
    EXPECT_EQ(cat.BodyOf(b).value(), "<b/>");
    EXPECT_TRUE(b.bChannel);
    // In the short kind the module number picks the records even with an empty module name, and
    // they keep their append order.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "", 4), (std::vector<std::string>{"B", "A"}));
}

// The sample tree we ship keeps what docs/interfaces.md promises: a Get/Set pair, a channel
// interface and a body, ahead of the built-in modules.
TEST(Catalogue, ShippedSampleTree) {
    // Reads the source tree's own sample folder, so adding, removing or renaming samples there
    // changes what this test expects.
    CCatalogue cat(DIDUVOZ_SOURCE_DIR, "580297");
    cat.RebuildCatalogue(kLinkShort);
    std::vector<std::string> want = {"Device", "Storage", "Video"};
    want.insert(want.end(), kBuiltinModules.begin(), kBuiltinModules.end());
    EXPECT_EQ(Names(cat.Modules()), want);

    const API_INTERFACE* pair = cat.FindByName("GetDeviceName");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->strPairName, "SetDeviceName");
    EXPECT_FALSE(pair->bChannel);
    const API_INTERFACE* flip = cat.FindByName("GetImageFlip");
    ASSERT_NE(flip, nullptr);
    EXPECT_EQ(flip->strPairName, "SetImageFlip");
    EXPECT_TRUE(flip->bChannel);
    const API_INTERFACE* osd = cat.FindByName("SetOsdText");
    ASSERT_NE(osd, nullptr);
    EXPECT_TRUE(osd->bChannel);
    EXPECT_EQ(cat.BodyOf(*osd).value().rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n", 0),
              0u);
    // Video is number 2, after Device and Storage. Its three stems come back sorted.
    EXPECT_EQ(cat.InterfacesOfModule(kLinkShort, "Video", 2),
              (std::vector<std::string>{"GetImageFlip", "GetSnapshot", "SetOsdText"}));
}

// FindModuleByPrefix gives the index of the first module whose name starts with the prefix,
// ignoring case. "ptz" hits PTZ at 1 before PtzExtra, "Devices" is longer than any name, "evice"
// is not at a start, and an empty prefix or an empty list gives -1.
TEST(FindModuleByPrefix, CaseInsensitiveBeginsWith) {
    const std::vector<ModuleEntry> modules = {
        {"Device", 0}, {"PTZ", 1}, {"PtzExtra", 2}, {"System", 3}};
    struct Case {
        const char* prefix;
        int index;
    } cases[] = {
        {"Device", 0}, {"dev", 0}, {"ptz", 1},      {"PtzE", 2},   {"SYSTEM", 3},
        {"", -1},      {"x", -1},  {"Devices", -1}, {"evice", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(FindModuleByPrefix(modules, c.prefix), c.index);
    }
    EXPECT_EQ(FindModuleByPrefix({}, "a"), -1);
}

// Expected bodies written out by hand, not built from the header helper.
TEST(Builtins, SampleBodiesByteForByte) {
    // The body lookup reports a missing name as a failure and returns empty, so that the other
    // comparisons still run.
    const std::vector<API_INTERFACE> all = BuiltinInterfaces("580297");
    ASSERT_EQ(all.size(), 37u);
    auto body = [&](const std::string& name) -> std::string {
        for (const API_INTERFACE& r : all)
            if (r.strName == name) return r.strBody;
        ADD_FAILURE() << "no built-in " << name;
        return {};
    };

    // The expected bodies use CR LF line ends and tab indents exactly, with no line end after the
    // closing tag.
    EXPECT_EQ(body("PtzAddPreset"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<presetInfo version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<name>p1</name>\r\n"
              "</presetInfo>");
    EXPECT_EQ(body("PtzAddCruise"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<cruiseInfo version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<name type=\"string\"><![CDATA[c2]]></name>\r\n"
              "\t<presetInfo>\r\n"
              "\t\t<item id=\"2\">\r\n"
              "\t\t\t<speed>5</speed>\r\n"
              "\t\t\t<holdTime>5</holdTime>\r\n"
              "\t\t</item>\r\n"
              "\t</presetInfo>\r\n"
              "</cruiseInfo>");
    EXPECT_EQ(body("PtzModifyCruise"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<cruiseInfo version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<name type=\"string\"><![CDATA[c2]]></name>\r\n"
              "\t<id>1</id>\r\n"
              "\t<presetInfo>\r\n"
              "\t\t<item id=\"2\">\r\n"
              "\t\t\t<speed>5</speed>\r\n"
              "\t\t\t<holdTime>5</holdTime>\r\n"
              "\t\t</item>\r\n"
              "\t</presetInfo>\r\n"
              "</cruiseInfo>");
    EXPECT_EQ(body("PtzControl"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<actionInfo version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<speed>4</speed>\r\n"
              "</actionInfo>");
    EXPECT_EQ(body("ManualAlarmOut"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<config version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<action>\r\n"
              "\t\t<status>true</status>\r\n"
              "\t</action>\r\n"
              "</config>");
    // "NTgwMjk3" is Base64 of "580297".
    EXPECT_EQ(body("ModifyPassword"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<config version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n"
              "\t<userPassword>\r\n"
              "\t\t<oldPassword><![CDATA[NTgwMjk3]]></oldPassword>\r\n"
              "\t\t<password><![CDATA[NTgwMjk3]]></password>\r\n"
              "\t</userPassword>\r\n"
              "</config>");
    // Interfaces that send no request body carry an empty string.
    EXPECT_EQ(body("GetDeviceInfo"), "");
    EXPECT_EQ(body("PtzStopCruise"), "");
}

// Checks that the table is grouped by non-decreasing module number, stays below 7, and has the
// expected count in each module.
TEST(Builtins, TableFields) {
    const std::vector<API_INTERFACE> all = BuiltinInterfaces("pw");
    // Per module: count of interfaces, in table order.
    std::vector<int> perModule(7, 0);
    // Starting at 0 makes the first ASSERT_GE also reject a negative module number.
    int last = 0;
    for (const API_INTERFACE& r : all) {
        ASSERT_GE(r.nModule, last) << r.strName;  // grouped by module, in module order
        ASSERT_LT(r.nModule, 7);
        last = r.nModule;
        ++perModule[static_cast<size_t>(r.nModule)];
    }
    EXPECT_EQ(perModule, (std::vector<int>{2, 7, 16, 6, 4, 1, 1}));

    struct Row {
        const char* name;
        const char* pair;
        bool channel;
    } rows[] = {
        {"GetDateAndTime", "SetDateAndTime", false},
        {"GetImageConfig", "SetImageConfig", true},
        {"RequestKeyFrame", "", false},
        {"PtzGetProtocolConfig", "PtzSetProtocolConfig", true},
        {"GetAlarmStatus", "", false},
        {"GetAlarmServerConfig", "SetAlarmServerConfig", false},
        {"GetNetPppoeConfig", "SetNetPppoeConfig", false},
        {"ModifyPassword", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const API_INTERFACE& r) { return r.strName == row.name; });
        ASSERT_NE(it, all.end());
        EXPECT_EQ(it->strPairName, row.pair);
        EXPECT_EQ(it->bChannel, row.channel);
    }
    // The password goes in encoded, never as typed.
    auto pw = std::find_if(all.begin(), all.end(),
                           [](const API_INTERFACE& r) { return r.strName == "ModifyPassword"; });
    EXPECT_NE(pw->strBody.find("<![CDATA[cHc=]]>"), std::string::npos);
}

}  // namespace
