/*
 * Checks the smart-event picture saver against XML bodies, most of them built by the simulator's
 * builder, and then reads back what landed on disk. The picture counters are shared by the whole
 * process, and each Next...PictureNumber call takes a number. Tests therefore read both counters
 * before saving and compare keys and counts relative to those values. Further tests cover the
 * smart-type directory names, the local-time stamp, a full disk, atoi-like count parsing and the
 * framing of the simulator's HTTP messages.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EventFiles.h"
#include "devicesim/SmartEventBuilder.h"
#include "events/SmartEvent.h"
#include "tests/SmallDisk.h"
#include "tests/TestDir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kFixedTime = 1714979289;  // 2024-05-06 07:08:09 UTC

// Different seeds and sizes make each picture distinct, so an expected map shows exactly which
// picture went to which number.
const std::string kSrc = FakePicture(1, 700);
const std::string kT1 = FakePicture(2, 301);
const std::string kT2 = FakePicture(3, 302);
const std::string kT3 = FakePicture(4, 303);

std::string B64(const std::string& bytes, std::size_t wrap = 0) {
    return devsim::Base64Encode(bytes, wrap);
}

std::string Source(const std::string& base64) {
    return "<sourceDataInfo><sourceBase64Data>" + base64 + "</sourceBase64Data></sourceDataInfo>";
}

// The default attribute is the accepted form; type_case_and_missing passes other forms to show
// that such items are skipped.
std::string Item(const std::string& picture, const std::string& typeAttr = " type=\"string\"") {
    return "<item><targetImageData><targetBase64Data" + typeAttr + ">" + B64(picture) +
           "</targetBase64Data></targetImageData></item>";
}

std::string List(const std::string& countAttr, const std::string& items) {
    return "<listInfo" + countAttr + ">" + items + "</listInfo>";
}

struct Outcome {
    std::map<std::string, std::string> files;
    SavedPictures reported;  // what the saver said it wrote
    int sourcesUsed = 0;
    int targetsUsed = 0;
};

// Saves one event below a base directory that does not exist yet, and reads back what appeared.
// Counter numbers are relative to the value taken just before.
Outcome SaveEvent(const TestDir& dir, const std::string& body) {
    // The base lies two levels below a fresh directory and does not exist yet, so the saver has to
    // create the whole path itself.
    const std::string base = dir / "exe/dir";
    CSmartEventSaver saver(base);
    saver.clock = [] { return kFixedTime; };
    // These calls themselves take one number each, which is why one is subtracted below.
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    Outcome out;
    out.reported = saver.SaveSmartEventPictures(body.data(), body.size());
    out.files = ReadPictures(base, s0, t0);
    // For example, if s0 is 10 and the event wrote two sources, the next call returns 13 and 13 -
    // 10 - 1 gives 2.
    out.sourcesUsed = NextSourcePictureNumber() - s0 - 1;
    out.targetsUsed = NextTargetPictureNumber() - t0 - 1;
    return out;
}

struct WalkCase {
    const char* name;
    std::string body;
    std::map<std::string, std::string> expected;
};

class SmartEventWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SmartEventWalk, WritesExpectedPictures) {
    TestDir dir;
    const WalkCase& c = GetParam();
    const Outcome out = SaveEvent(dir, c.body);
    EXPECT_EQ(out.files, c.expected);
    // A number goes to every file written here (none of these opens fails).
    int sources = 0, targets = 0;
    // Counts expected sources and targets from the keys, because every accepted picture takes
    // exactly one number.
    for (const auto& [key, bytes] : c.expected)
        (key.find("/src#") != std::string::npos ? sources : targets)++;
    EXPECT_EQ(out.sourcesUsed, sources);
    EXPECT_EQ(out.targetsUsed, targets);
    // The saver names exactly the files that appeared, each once, and each holds its picture.
    std::set<std::string> reported;
    for (const std::string& file : out.reported.files) {
        // insert().second is false for a path already seen, which catches a file reported twice.
        EXPECT_TRUE(reported.insert(file).second) << file;
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_NE(file.find("/pic/"), std::string::npos) << file;
    }
    // Together with the uniqueness check above, equal sizes mean every file that appeared was
    // reported and nothing more.
    EXPECT_EQ(reported.size(), c.expected.size());
    // The smart type it reports is the one the files were filed under.
    for (const auto& [key, bytes] : c.expected)
        EXPECT_EQ(key.substr(0, key.find('/')), SafeSmartTypeDirName(out.reported.smartType));
}

// Every case built here files under "VFD"; wrap is handed to the builder as its wrap column.
devsim::SmartEventSpec EventOf(std::optional<std::string> source, std::vector<std::string> targets,
                               std::size_t wrap = 0) {
    devsim::SmartEventSpec ev;
    ev.smartType = "VFD";
    ev.sourcePicture = std::move(source);
    for (auto& t : targets) ev.targets.push_back({t});
    ev.wrapColumn = wrap;
    return ev;
}

std::vector<WalkCase> WalkCases() {
    const std::string type = "<smartType>VFD</smartType>";
    // The count cases show that count caps how many items are tried: with count 2 only two of
    // three items are saved, with count 5 both of two are saved, and no count, no digits or a
    // negative count save no targets. " +2x7" reads as 2, like atoi, and the huge count still
    // saves the single item present.
    std::vector<WalkCase> cases = {
        {"simulator_event",
         devsim::BuildSmartEventBody(EventOf(kSrc, {kT1, kT2})),
         {{"VFD/src#1", kSrc}, {"VFD/target#1", kT1}, {"VFD/target#2", kT2}}},
        {"wrapped_76_crlf",
         devsim::BuildSmartEventBody(EventOf(kSrc, {kT1}, 76)),
         {{"VFD/src#1", kSrc}, {"VFD/target#1", kT1}}},
        {"wrapped_64",
         devsim::BuildSmartEventBody(EventOf(kSrc, {kT1}, 64)),
         {{"VFD/src#1", kSrc}, {"VFD/target#1", kT1}}},
        {"wrong_root",
         "<?xml version=\"1.0\"?><event><smartType>VFD</smartType>" + Source(B64(kSrc)) +
             "</event>",
         {}},
        {"root_name_case_counts", "<Config>" + type + Source(B64(kSrc)) + "</Config>", {}},
        // The search for sourceDataInfo starts after smartType, so it is not found.
        {"source_before_type",
         EventDoc(Source(B64(kSrc)) + type + List(" count=\"1\"", Item(kT1))),
         {{"VFD/target#1", kT1}}},
        {"count_2_three_items",
         EventDoc(type + List(" count=\"2\"", Item(kT1) + Item(kT2) + Item(kT3))),
         {{"VFD/target#1", kT1}, {"VFD/target#2", kT2}}},
        {"count_5_two_items",
         EventDoc(type + List(" count=\"5\"", Item(kT1) + Item(kT2))),
         {{"VFD/target#1", kT1}, {"VFD/target#2", kT2}}},
        {"count_missing",
         EventDoc(type + Source(B64(kSrc)) + List("", Item(kT1))),
         {{"VFD/src#1", kSrc}}},
        {"count_as_atoi",
         EventDoc(type + List(" count=\" +2x7\"", Item(kT1) + Item(kT2) + Item(kT3))),
         {{"VFD/target#1", kT1}, {"VFD/target#2", kT2}}},
        {"count_no_digits", EventDoc(type + List(" count=\"two\"", Item(kT1))), {}},
        {"count_negative", EventDoc(type + List(" count=\"-3\"", Item(kT1))), {}},
        {"count_huge",
         EventDoc(type + List(" count=\"99999999999999\"", Item(kT1))),
         {{"VFD/target#1", kT1}}},
        // Skipped items are attempts but take no number: the next accepted gets the next one.
        {"type_case_and_missing",
         EventDoc(type + List(" count=\"4\"", Item(kT1, " type=\"String\"") + Item(kT2, "") +
                                                  Item(kT3) + Item(kT1))),
         {{"VFD/target#1", kT3}, {"VFD/target#2", kT1}}},
        {"item_without_image_data",
         EventDoc(type + List(" count=\"2\"", "<item><other/></item>" + Item(kT1) + Item(kT2))),
         {{"VFD/target#1", kT1}}},
        {"empty_source",
         EventDoc(type + "<sourceDataInfo><sourceBase64Data/></sourceDataInfo>"),
         {{"VFD/src#1", ""}}},
        {"source_info_without_data",
         EventDoc(type + "<sourceDataInfo><x/></sourceDataInfo>" + List(" count=\"1\"", Item(kT1))),
         {{"VFD/target#1", kT1}}},
        {"no_smart_type_goes_to_pic",
         EventDoc(Source(B64(kSrc)) + List(" count=\"1\"", Item(kT1))),
         {{"/src#1", kSrc}, {"/target#1", kT1}}},
        {"no_list_info", EventDoc(type + Source(B64(kSrc))), {{"VFD/src#1", kSrc}}},
        {"cdata_and_entities",
         EventDoc("<smartType>A&amp;B</smartType><sourceDataInfo><sourceBase64Data><![CDATA[" +
                  B64(kSrc, 76) + "]]></sourceBase64Data></sourceDataInfo>"),
         {{"A&B/src#1", kSrc}}},
        {"other_elements_between",
         EventDoc("<a/>" + type + "<b>x</b>" + Source(B64(kSrc)) + "<c/>" +
                  List(" count=\"1\"", "<x/>" + Item(kT1))),
         {{"VFD/src#1", kSrc}, {"VFD/target#1", kT1}}},
        {"not_xml", "garbage", {}},
    };
    return cases;
}

// The test name comes from the case's own name, so names must be unique and use only letters,
// digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Cases, SmartEventWalk, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             return std::string(info.param.name);
                         });

// Both a null pointer and an empty string with length 0 must leave even the pic directory
// uncreated.
TEST(SmartEvent, NothingForEmptyBody) {
    TestDir dir;
    CSmartEventSaver saver(dir.path());
    saver.SaveSmartEventPictures(nullptr, 0);
    saver.SaveSmartEventPictures("", 0);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pic"));
}

TEST(SmartEvent, TimeStampInLocalTime) {
    // TZ is saved and set to UTC0 so the stamp of kFixedTime is predictable, and restored at the
    // end so later tests see the zone they started with.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    TestDir dir;
    CSmartEventSaver saver(dir.path());
    saver.clock = [] { return kFixedTime; };
    const std::string body = devsim::BuildSmartEventBody(EventOf(kSrc, {kT1}));
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    saver.SaveSmartEventPictures(body.data(), body.size());
    // s0 was taken just before saving, so this event's source gets s0 + 1, and likewise its target
    // gets t0 + 1.
    EXPECT_TRUE(
        fs::is_regular_file(fs::path(dir.path()) / "pic/VFD" /
                            ("2024-05-06-07-08-09_src__id" + std::to_string(s0 + 1) + ".jpg")));
    EXPECT_TRUE(
        fs::is_regular_file(fs::path(dir.path()) / "pic/VFD" /
                            ("2024-05-06-07-08-09_target__id" + std::to_string(t0 + 1) + ".jpg")));
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SmartEvent, TwoEventsInOneSecondDifferByNumber) {
    TestDir dir;
    CSmartEventSaver saver(dir.path());
    saver.clock = [] { return kFixedTime; };
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    const std::string first = devsim::BuildSmartEventBody(EventOf(kSrc, {kT1}));
    const std::string second = devsim::BuildSmartEventBody(EventOf(kT3, {kT2}));
    saver.SaveSmartEventPictures(first.data(), first.size());
    saver.SaveSmartEventPictures(second.data(), second.size());
    std::string stamps;
    const std::map<std::string, std::string> expected = {
        {"VFD/src#1", kSrc}, {"VFD/src#2", kT3}, {"VFD/target#1", kT1}, {"VFD/target#2", kT2}};
    EXPECT_EQ(ReadPictures(dir.path(), s0, t0, &stamps), expected);
    // Both events use the same fixed clock, so every file shares one stamp and the joined list has
    // no space.
    EXPECT_EQ(stamps.find(' '), std::string::npos) << "one stamp expected: " << stamps;
}

// A run before this one, in the same second, left pictures with the numbers this run starts at:
// they stay as they are, and the new pictures take the next free numbers.
TEST(SmartEvent, PicturesOfAnEarlierRunAreNeverReplaced) {
    TestDir dir;
    std::tm local{};
    const std::time_t when = kFixedTime;
    // The stamp is made from local time in the same format the saver uses, so the earlier files
    // share this run's stamp whatever TZ is.
    ASSERT_NE(localtime_r(&when, &local), nullptr);
    char stamp[64];
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local), 0u);
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    // "_src_" + "_id" gives "<stamp>_src__id<n>.jpg", the exact name the saver would choose for
    // that number.
    auto earlier = [&](const char* kind, int number, const std::string& bytes) {
        dir.Write(std::string("pic/VFD/") + stamp + kind + "_id" + std::to_string(number) + ".jpg",
                  bytes);
    };
    earlier("_src_", s0 + 1, "earlier source 1");
    earlier("_src_", s0 + 2, "earlier source 2");
    earlier("_target_", t0 + 1, "earlier target 1");

    CSmartEventSaver saver(dir.path());
    saver.clock = [] { return kFixedTime; };
    const std::string body = devsim::BuildSmartEventBody(EventOf(kSrc, {kT1}));
    saver.SaveSmartEventPictures(body.data(), body.size());
    // The saver skips the numbers already on disk: the new source takes s0 + 3 after s0 + 1 and s0
    // + 2, and the new target takes t0 + 2.
    const std::map<std::string, std::string> expected = {{"VFD/src#1", "earlier source 1"},
                                                         {"VFD/src#2", "earlier source 2"},
                                                         {"VFD/src#3", kSrc},
                                                         {"VFD/target#1", "earlier target 1"},
                                                         {"VFD/target#2", kT1}};
    EXPECT_EQ(ReadPictures(dir.path(), s0, t0), expected);
}

// The file cannot be opened (pic/Blocked is a file, not a directory): nothing is written, but
// the numbers are gone all the same.
TEST(SmartEvent, NumberConsumedWhenFileCannotBeOpened) {
    TestDir dir;
    // pic/Blocked is written as a file, so the saver cannot create the Blocked directory for this
    // smart type.
    dir.Write("pic/Blocked", "not a directory");
    devsim::SmartEventSpec ev = EventOf(kSrc, {kT1, kT2});
    ev.smartType = "Blocked";
    const std::string body = devsim::BuildSmartEventBody(ev);
    CSmartEventSaver saver(dir.path());
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    saver.SaveSmartEventPictures(body.data(), body.size());
    // One source and two targets were attempted; each took a number although no file could be
    // opened, so the counters stand at s0 + 2 and t0 + 3.
    EXPECT_EQ(NextSourcePictureNumber(), s0 + 2);
    EXPECT_EQ(NextTargetPictureNumber(), t0 + 3);
    EXPECT_EQ(TestDir::Read(dir / "pic/Blocked"), "not a directory");
}

TEST(SmartEvent, ExistingDirectoryKeepsItsFiles) {
    TestDir dir;
    dir.Write("pic/VFD/keep.txt", "keep");
    const std::string body = devsim::BuildSmartEventBody(EventOf(kSrc, {}));
    CSmartEventSaver saver(dir.path());
    const int s0 = NextSourcePictureNumber();
    saver.SaveSmartEventPictures(body.data(), body.size());
    const std::map<std::string, std::string> expected = {{"?VFD/keep.txt", "keep"},
                                                         {"VFD/src#1", kSrc}};
    // The target base does not matter here, since the event has no targets.
    EXPECT_EQ(ReadPictures(dir.path(), s0, 0), expected);
}

TEST(SmartEvent, SafeSmartTypeDirNames) {
    // Names made only of dots become the same number of underscores, while "a..b" stays as it is.
    // Slashes, backslashes, NUL, control characters and the listed reserved characters are each
    // replaced one for one, and the empty type stays empty.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},  // pictures directly in pic/
        {"VFD", "VFD"},
        {"Face Detect", "Face Detect"},
        {"\xE4\xBA\xBA\xE8\x84\xB8", "\xE4\xBA\xBA\xE8\x84\xB8"},  // UTF-8 kept as is
        {"..", "__"},
        {".", "_"},
        {"...", "___"},
        {" ", "_"},
        {"../../x", ".._.._x"},
        {"/etc", "_etc"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"x\x01y\x7F", "x_y_"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"a..b", "a..b"},
    };
    for (const auto& [type, dirName] : table)
        EXPECT_EQ(SafeSmartTypeDirName(type), dirName) << ::testing::PrintToString(type);
    // Overlong names are cut to 255 bytes.
    EXPECT_EQ(SafeSmartTypeDirName(std::string(300, 'a')), std::string(255, 'a'));
}

// Every file an event with a hostile smart type writes lies inside pic/.
TEST(SmartEvent, HostileSmartTypeStaysInsidePic) {
    // The list includes the empty type, which files directly into pic.
    for (const std::string type :
         {"../../x", "..", ".", "a/b", "/abs", "x\x01y", "a\\..\\..\\b", "../", ""}) {
        TestDir dir;
        const fs::path base = fs::path(dir.path()) / "exe/dir";
        devsim::SmartEventSpec ev = EventOf(kSrc, {kT1});
        ev.smartType = type;
        const std::string body = devsim::BuildSmartEventBody(ev);
        CSmartEventSaver saver(base.string());
        saver.SaveSmartEventPictures(body.data(), body.size());

        // weakly_canonical resolves ".." parts, so a file that escaped pic would not start with
        // this prefix; the trailing "/" stops a sibling such as "pic2" from matching.
        const std::string pic = fs::weakly_canonical(base / "pic").string() + "/";
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (!entry.is_regular_file()) continue;
            ++files;
            const std::string where = fs::weakly_canonical(entry.path()).string();
            EXPECT_EQ(where.rfind(pic, 0), 0u)
                << ::testing::PrintToString(type) << " wrote " << where;
        }
        // Exactly two files, one source and one target, show that the hostile type neither dropped
        // a picture nor wrote one elsewhere.
        EXPECT_EQ(files, 2) << ::testing::PrintToString(type);
    }
}

// A 5 MB event: decoded straight and written whole, quickly.
TEST(SmartEvent, LargeEventIsQuick) {
    TestDir dir;
    // 3.8 MB of raw bytes grow past 5 MB once base64-encoded and wrapped at 76, which the
    // assertion below confirms.
    const std::string big = FakePicture(9, 3800 * 1000);
    const std::string body = devsim::BuildSmartEventBody(EventOf(big, {kT1}, 76));
    ASSERT_GT(body.size(), 5u * 1000 * 1000);
    CSmartEventSaver saver(dir.path());
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    const auto start = std::chrono::steady_clock::now();
    saver.SaveSmartEventPictures(body.data(), body.size());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::map<std::string, std::string> expected = {{"VFD/src#1", big}, {"VFD/target#1", kT1}};
    // EXPECT_TRUE on the comparison avoids printing multi-megabyte maps if it fails.
    EXPECT_TRUE(ReadPictures(dir.path(), s0, t0) == expected);
    // Generous for a loaded machine and sanitizers; catches anything quadratic.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
}

TEST(SmartEvent, AttemptCountReadLikeAtoi) {
    // Leading whitespace is skipped and one sign is allowed only directly before the digits.
    // Reading stops at the first non-digit, results are clamped to the int range, and "0x10" reads
    // as 0.
    const std::vector<std::pair<std::string, int>> table = {
        {"", 0},
        {"3", 3},
        {"  \t\n7", 7},
        {"+4", 4},
        {"-2", -2},
        {"12abc", 12},
        {"abc", 0},
        {" - 1", 0},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"0x10", 0},
    };
    for (const auto& [text, value] : table) EXPECT_EQ(ParseAttemptCount(text), value) << text;
}

// The simulator's messages: framing a console can rely on.
TEST(SimEventBuilder, MessageFraming) {
    devsim::SmartEventSpec ev = EventOf(kSrc, {kT1, kT2}, 76);
    // The padding makes the whole message at least 30000 bytes, and the check below allows less
    // than 100 bytes more.
    ev.minMessageSize = 30000;
    const std::string message = devsim::BuildSmartEventMessage(ev);
    ASSERT_EQ(message.rfind("POST /SendSmartEvent HTTP/1.1\r\n", 0), 0u);
    const std::size_t headerEnd = message.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string body = message.substr(headerEnd + 4);
    EXPECT_EQ(body.rfind("<?xml", 0), 0u);
    // The length must equal the body exactly and be followed at once by the Content-Type header.
    EXPECT_NE(message.find("Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type"),
              std::string::npos);
    EXPECT_GE(message.size(), 30000u);
    EXPECT_LT(message.size(), 30100u);

    // Padding does not disturb the pictures.
    TestDir dir;
    const Outcome out = SaveEvent(dir, body);
    const std::map<std::string, std::string> expected = {
        {"VFD/src#1", kSrc}, {"VFD/target#1", kT1}, {"VFD/target#2", kT2}};
    EXPECT_EQ(out.files, expected);
}

TEST(SimEventBuilder, PaddingAcrossContentLengthDigits) {
    // These minimums straddle the points where the Content-Length value gains a digit (9999 to
    // 10000, 99999 to 100000), where padding changes the header size itself.
    for (std::size_t min : {0u, 500u, 9990u, 9999u, 10000u, 10001u, 20481u, 99999u, 100000u}) {
        devsim::SmartEventSpec ev = EventOf(std::nullopt, {});
        ev.minMessageSize = min;
        const std::string message = devsim::BuildSmartEventMessage(ev);
        const std::size_t headerEnd = message.find("\r\n\r\n");
        const std::string length =
            "Content-Length: " + std::to_string(message.size() - headerEnd - 4);
        EXPECT_NE(message.find(length + "\r\n"), std::string::npos) << min;
        EXPECT_GE(message.size(), min);
        // Below about 400 bytes the message keeps its natural size, so the bound uses the larger
        // of min and 400.
        EXPECT_LT(message.size(), std::max<std::size_t>(min, 400) + 40) << min;
    }
}

TEST(SimEventBuilder, CountOptions) {
    // Without countText the count equals the number of targets; countText overrides it, omitCount
    // drops the attribute and omitListInfo drops the element altogether.
    devsim::SmartEventSpec ev = EventOf(std::nullopt, {kT1, kT2});
    EXPECT_NE(devsim::BuildSmartEventBody(ev).find("<listInfo count=\"2\">"), std::string::npos);
    ev.countText = "5";
    EXPECT_NE(devsim::BuildSmartEventBody(ev).find("<listInfo count=\"5\">"), std::string::npos);
    ev.omitCount = true;
    EXPECT_NE(devsim::BuildSmartEventBody(ev).find("<listInfo>"), std::string::npos);
    ev.omitListInfo = true;
    EXPECT_EQ(devsim::BuildSmartEventBody(ev).find("listInfo"), std::string::npos);
}

// A picture the disk cannot take whole is removed and reported, never listed as saved; its
// number stays used, and a later picture that fits is saved.
TEST(SmartEventDisk, APictureTheDiskCannotTakeIsRemovedAndReported) {
    SmallDisk disk;
    // The test is skipped when no small disk can be made here, with the reason SmallDisk gives.
    if (disk.path().empty()) GTEST_SKIP() << disk.Why();
    fs::create_directories(disk / "pic/VFD");
    // The 100 KiB target is larger than the 64 KiB passed to Fill, while kSrc and kT1 are only a
    // few hundred bytes.
    ASSERT_TRUE(disk.Fill(64 * 1024));
    const std::string body =
        devsim::BuildSmartEventBody(EventOf(kSrc, {FakePicture(5, 100 * 1024), kT1}));
    CSmartEventSaver saver(disk.path());
    saver.clock = [] { return kFixedTime; };
    const int s0 = NextSourcePictureNumber();
    const int t0 = NextTargetPictureNumber();
    const SavedPictures saved = saver.SaveSmartEventPictures(body.data(), body.size());

    EXPECT_EQ(ReadPictures(disk.path(), s0, t0),
              (std::map<std::string, std::string>{{"VFD/src#1", kSrc}, {"VFD/target#2", kT1}}));
    EXPECT_EQ(saved.files.size(), 2u);
    ASSERT_EQ(saved.notKept.size(), 1u);
    EXPECT_EQ(saved.notKept[0].error, ENOSPC);
    // substr(20) drops the 19-character stamp and the underscore after it.
    EXPECT_EQ(fs::path(saved.notKept[0].path).filename().string().substr(20),
              "target__id" + std::to_string(t0 + 1) + ".jpg");
}

TEST(SimEventBuilder, AlarmIsSmallAndFramed) {
    const std::string message = devsim::BuildAlarmMessage(3);
    // The alarm message must stay below 20480 bytes.
    EXPECT_LT(message.size(), 20480u);
    ASSERT_EQ(message.rfind("POST /SendAlarmStatus HTTP/1.1\r\n", 0), 0u);
    const std::size_t headerEnd = message.find("\r\n\r\n");
    const std::string body = message.substr(headerEnd + 4);
    EXPECT_EQ(body.rfind("<?xml", 0), 0u);
    EXPECT_NE(message.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("<motionAlarm"), std::string::npos);
}

}  // namespace
