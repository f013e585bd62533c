// History rows written as a plan: steps named from the catalogue or written inline, the status
// each reply had, pushed messages after a subscription; and the text read back by the reader.
#include <gtest/gtest.h>

#include "history/JsonLine.h"
#include "history/MessageHistory.h"
#include "plan/PlanFile.h"
#include "plan/Variables.h"
#include "plansave/PlanWriter.h"
#include "request/RequestText.h"
#include "tests/TestDir.h"

namespace {

using history::Connection;
using history::Direction;
using history::Kind;
using plansave::SavedRow;
using namespace std::chrono_literals;

constexpr const char* kSubscribeBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
    "<serverAddress><![CDATA[http://192.0.2.9/subs/1]]></serverAddress>\r\n</config>\r\n";

history::HistoryRecord::TimePoint At(long long ms) {
    return history::HistoryRecord::TimePoint(std::chrono::milliseconds(1700000000000LL + ms));
}

SavedRow Sent(Connection c, const std::string& text, long long ms = 0, Kind kind = Kind::Request) {
    SavedRow row;
    row.record.time = At(ms);
    row.record.direction = Direction::Sent;
    row.record.connection = c;
    row.record.kind = kind;
    row.record.path = history::StartLinePath(text);
    row.text = history::MaskCredentials(text);
    return row;
}

SavedRow Reply(Connection c, int status, const std::string& body = {}, long long ms = 0,
               Kind kind = Kind::Reply) {
    SavedRow row;
    row.record.time = At(ms);
    row.record.connection = c;
    row.record.kind = kind;
    row.record.status = status;
    row.text = "HTTP/1.1 " + std::to_string(status) +
               " OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return row;
}

SavedRow Pushed(const std::string& path, long long ms, Kind kind = Kind::Pushed) {
    SavedRow row;
    row.record.time = At(ms);
    row.record.kind = kind;
    row.record.path = path;
    row.text = "POST " + path + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    return row;
}

SavedRow Note(const std::string& text) {
    SavedRow row;
    row.record.kind = Kind::Note;
    row.record.note = text;
    row.text = text;
    return row;
}

// A short request as the window composes it, then as the exchange puts it on the wire.
std::string ShortRequest(const std::string& path, const std::string& body) {
    return FormatShortRequestHeader(path, BasicCredentials("admin", "secret7"), "127.0.0.1",
                                    !body.empty(), body.size()) +
           body + "\r\n\r\n";
}

std::string LongRequest(const std::string& name, const std::string& body) {
    return FormatKeepAliveRequest("127.0.0.1", name, BasicCredentials("admin", "secret7"), body);
}

class PlanWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("protocol_short/Device/GetDeviceName&SetDeviceName.xml", "");
        dir.Write("protocol_short/Device/Get Name With Blank.xml", "");
        dir.Write("protocol_short/Video/GetImageFlip&SetImageFlip_1.xml", "");
        dir.Write("protocol_short/Video/SetOsdText_ch.xml", "<osd>hello</osd>");
        dir.Write("protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", kSubscribeBody);
        catalogue.RebuildCatalogue(kLinkShort);
    }

    plansave::PlanHeader Header() const {
        plansave::PlanHeader h;
        h.name = "saved";
        h.device = "127.0.0.1 (short 80, long 8080)";
        return h;
    }

    std::string Write(const std::vector<SavedRow>& rows) {
        auto text = plansave::WritePlan(rows, catalogue, Header());
        EXPECT_TRUE(text) << (text ? "" : plansave::SaveErrorMessage(text.error()));
        return text ? text.value() : std::string();
    }

    plan::Plan Read(const std::string& text) {
        auto parsed = plan::ParsePlanText(text, "saved.plan", dir.path());
        EXPECT_TRUE(parsed) << (parsed ? "" : plan::PlanErrorMessage(parsed.error())) << "\n"
                            << text;
        return parsed ? parsed.value() : plan::Plan();
    }

    TestDir dir;
    CCatalogue catalogue{dir.path(), "secret7"};
};

TEST_F(PlanWriterTest, RequestsBecomeStepsNamedWhereTheCatalogueComposesThem) {
    struct Case {
        const char* name;
        std::string request;
        plan::StepAction action;
        std::string module, interface;
    };
    const std::string builtinBody = [&] {
        for (const API_INTERFACE& rec : BuiltinInterfaces("secret7"))
            if (rec.strName == "ManualAlarmOut") return rec.strBody;
        return std::string();
    }();
    const Case cases[] = {
        {"tree, no body", ShortRequest("GetDeviceName", ""), plan::StepAction::Short, "Device",
         "GetDeviceName"},
        {"channel path", ShortRequest("SetOsdText/1", "<osd>hello</osd>"), plan::StepAction::Short,
         "Video", "SetOsdText"},
        {"name with a blank, quoted", ShortRequest("Get Name With Blank", ""),
         plan::StepAction::Short, "Device", "Get Name With Blank"},
        {"escaped on the wire", ShortRequest("Get%20Name%20With%20Blank", ""),
         plan::StepAction::Short, "Device", "Get Name With Blank"},
        {"built-in body as composed", ShortRequest("ManualAlarmOut/1", builtinBody),
         plan::StepAction::Short, "Alarm", "ManualAlarmOut"},
        {"body edited: inline", ShortRequest("SetOsdText/1", "<osd>bye</osd>"),
         plan::StepAction::ShortInline, "", ""},
        {"other channel: inline", ShortRequest("SetOsdText/2", "<osd>hello</osd>"),
         plan::StepAction::ShortInline, "", ""},
        {"unknown path: inline", ShortRequest("GetNothing", ""), plan::StepAction::ShortInline, "",
         ""},
        {"subscription file", LongRequest("AlarmStatus", kSubscribeBody),
         plan::StepAction::LongSubscribe, "Subscribe", "SUBSCRIBE_AlarmStatus_test"},
        {"learnt address put in",
         LongRequest("AlarmStatus",
                     [] {
                         std::string b = kSubscribeBody;
                         return b.replace(b.find("http://192.0.2.9/subs/1"), 23,
                                          "http://127.0.0.1:9/x");
                     }()),
         plan::StepAction::LongSubscribe, "Subscribe", "SUBSCRIBE_AlarmStatus_test"},
        {"long edited: inline", LongRequest("AlarmStatus", "<config/>"),
         plan::StepAction::LongInline, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Connection conn =
            c.action == plan::StepAction::LongSubscribe || c.action == plan::StepAction::LongInline
                ? Connection::Long
                : Connection::Short;
        const std::string text = Write({Sent(conn, c.request), Reply(conn, 200)});
        const plan::Plan p = Read(text);
        ASSERT_EQ(p.steps.size(), 1u) << text;
        const plan::Step& s = p.steps[0];
        EXPECT_EQ(s.action, c.action) << text;
        EXPECT_EQ(s.module, c.module);
        EXPECT_EQ(s.interface, c.interface);
        ASSERT_EQ(s.assertions.size(), 1u) << text;
        EXPECT_EQ(s.assertions[0].text, "expect status == 200");
        EXPECT_EQ(text.find("secret7"), std::string::npos) << text;
        EXPECT_EQ(text.find(BasicCredentials("admin", "secret7")), std::string::npos) << text;
    }
}

TEST_F(PlanWriterTest, InlineRequestsLeaveCredentialsAndAddressToTheRun) {
    const std::string body = "<a>{{not a variable}} {{{x}}</a>\r\nEND\r\n  END  ";
    const std::string sent = ShortRequest("GetNothing", body);
    const std::string text = Write({Sent(Connection::Short, sent), Reply(Connection::Short, 404)});
    const plan::Plan p = Read(text);
    ASSERT_EQ(p.steps.size(), 1u);
    EXPECT_EQ(p.steps[0].assertions[0].text, "expect status == 404");
    plan::Variables vars;
    for (const auto& [name, value] : p.defaults) vars[name] = value;
    vars["authorization"] = "Basic QQ==";
    vars["address"] = "192.0.2.1";
    auto expanded = plan::Expand(p.steps[0].inlineRequest, vars);
    ASSERT_TRUE(expanded) << text;
    // The exchange adds the empty line after the body again.
    EXPECT_EQ(expanded.value() + "\r\n\r\n",
              "POST /GetNothing HTTP/1.1\r\nAuthorization: Basic QQ==\r\nUser-Agent: DidUvoz\r\n"
              "Host: 192.0.2.1\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n\r\n");
    EXPECT_EQ(text.find("********"), std::string::npos) << text;
}

TEST_F(PlanWriterTest, AMaskedPasswordInABodyIsPointedOut) {
    const std::string sent = ShortRequest("ModifyPassword", "<password>secret7</password>");
    SavedRow row = Sent(Connection::Short, sent);
    row.text = history::MaskRequest(sent, {"secret7"});
    const std::string text = Write({row, Reply(Connection::Short, 200)});
    Read(text);
    EXPECT_EQ(text.find("secret7"), std::string::npos) << text;
    EXPECT_NE(text.find("# ******** stands where the console masked a secret"), std::string::npos)
        << text;
}

TEST_F(PlanWriterTest, AGetAndItsOfferedSetMakeAPairStep) {
    const std::string getReply = "<flip>1</flip>";
    const auto rows = [&](const std::string& setBody) {
        return std::vector<SavedRow>{
            Sent(Connection::Short, ShortRequest("GetImageFlip/1", "")),
            Reply(Connection::Short, 200, getReply),
            Sent(Connection::Short, ShortRequest("SetImageFlip/1", setBody), 0, Kind::PairRequest),
            Reply(Connection::Short, 500, {}, 0, Kind::PairReply),
        };
    };
    const plan::Plan offered = Read(Write(rows(getReply)));
    ASSERT_EQ(offered.steps.size(), 1u);
    EXPECT_EQ(offered.steps[0].action, plan::StepAction::Pair);
    EXPECT_EQ(offered.steps[0].interface, "GetImageFlip");
    EXPECT_EQ(offered.steps[0].assertions[0].text, "expect status == 500");

    // An edited Set is not what the pair step sends: the Get, then the Set as it went.
    const plan::Plan edited = Read(Write(rows("<flip>0</flip>")));
    ASSERT_EQ(edited.steps.size(), 2u);
    EXPECT_EQ(edited.steps[0].action, plan::StepAction::Short);
    EXPECT_EQ(edited.steps[0].assertions[0].text, "expect status == 200");
    EXPECT_EQ(edited.steps[1].action, plan::StepAction::ShortInline);
    EXPECT_NE(edited.steps[1].inlineRequest.find("<flip>0</flip>"), std::string::npos);
    EXPECT_EQ(edited.steps[1].assertions[0].text, "expect status == 500");
}

TEST_F(PlanWriterTest, PushedMessagesAfterALongRequestAreExpectedOnItsStep) {
    const std::vector<SavedRow> rows = {
        Pushed("/SendAlarmStatus", 0),  // before any request: nothing to expect it of
        Sent(Connection::Long, LongRequest("AlarmStatus", kSubscribeBody), 1000),
        Reply(Connection::Long, 200, {}, 1010),
        Pushed("/SendAlarmStatus", 2500),
        Pushed("/SendAlarmStatus", 3500),
        Note("a note"),
        Pushed("/SendSmartEvent", 9000, Kind::SmartEvent),
        Sent(Connection::Short, ShortRequest("GetDeviceName", ""), 10000),
        Reply(Connection::Short, 200, {}, 10020),
    };
    const std::string text = Write(rows);
    const plan::Plan p = Read(text);
    ASSERT_EQ(p.steps.size(), 2u) << text;
    const plan::Step& s = p.steps[0];
    EXPECT_EQ(s.action, plan::StepAction::LongSubscribe);
    ASSERT_EQ(s.pushed.size(), 2u) << text;
    EXPECT_EQ(s.pushed[0].path, "/SendAlarmStatus");
    EXPECT_EQ(s.pushed[0].kind, plan::PushedKind::Pushed);
    EXPECT_EQ(s.pushed[0].count, 1);
    EXPECT_EQ(s.pushed[0].within, 5s);  // 1.5 s after: twice that and 2 s, rounded up
    EXPECT_EQ(s.pushed[1].path, "/SendSmartEvent");
    EXPECT_EQ(s.pushed[1].kind, plan::PushedKind::SmartEvent);
    EXPECT_EQ(s.pushed[1].within, 18s);
    EXPECT_TRUE(p.steps[1].pushed.empty());
}

TEST_F(PlanWriterTest, PushedWaitIsGenerous) {
    const struct {
        std::chrono::milliseconds delay;
        std::chrono::seconds wait;
    } cases[] = {{0ms, 5s}, {1499ms, 5s}, {1501ms, 6s}, {10s, 22s}, {100h, 24h}};
    for (const auto& c : cases) EXPECT_EQ(plansave::PushedWait(c.delay), c.wait) << c.delay.count();
}

TEST_F(PlanWriterTest, TheAttemptAChallengeAnsweredIsNoStepOfItsOwn) {
    std::string bare = ShortRequest("GetDeviceName", "");
    bare.erase(bare.find("Authorization:"), bare.find("User-Agent") - bare.find("Authorization:"));
    const plan::Plan p = Read(Write({
        Sent(Connection::Short, bare),
        Reply(Connection::Short, 401),
        Sent(Connection::Short, ShortRequest("GetDeviceName", "")),
        Reply(Connection::Short, 200),
    }));
    ASSERT_EQ(p.steps.size(), 1u);
    EXPECT_EQ(p.steps[0].assertions[0].text, "expect status == 200");
}

TEST_F(PlanWriterTest, ARequestWithoutReplyHasNoStatusToExpect) {
    const std::string text = Write({Sent(Connection::Short, ShortRequest("GetDeviceName", "")),
                                    Note("The device did not answer in time")});
    const plan::Plan p = Read(text);
    ASSERT_EQ(p.steps.size(), 1u);
    EXPECT_TRUE(p.steps[0].assertions.empty());
    EXPECT_NE(text.find("# no reply was recorded"), std::string::npos);
}

TEST_F(PlanWriterTest, RowsAPlanCannotHoldAreRefusedSaying) {
    SavedRow nul = Sent(Connection::Short, ShortRequest("GetNothing", std::string("a\0b", 3)));
    const struct {
        const char* name;
        std::vector<SavedRow> rows;
        plansave::SaveFault fault;
    } cases[] = {
        {"nothing", {}, plansave::SaveFault::NoRequest},
        {"replies and pushes only",
         {Reply(Connection::Short, 200), Pushed("/SendAlarmStatus", 0), Note("x")},
         plansave::SaveFault::NoRequest},
        {"a NUL byte", {nul}, plansave::SaveFault::NotText},
        {"no UTF-8",
         {Sent(Connection::Short, ShortRequest("GetNothing", "\xff\xfe"))},
         plansave::SaveFault::NotText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = plansave::WritePlan(c.rows, catalogue, Header());
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().fault, c.fault);
        EXPECT_FALSE(plansave::SaveErrorMessage(text.error()).empty());
    }
}

TEST_F(PlanWriterTest, AwkwardNamesReadBackAsWritten) {
    const std::vector<SavedRow> rows = {
        Sent(Connection::Short, ShortRequest("GetDeviceName", "")),
        Sent(Connection::Short, ShortRequest("GetDeviceName", "")),
        Sent(Connection::Short, ShortRequest("\"Quoted\"\\name", "")),
        Sent(Connection::Short, ShortRequest("{{x}}", "")),
    };
    const struct {
        const char* name;
        std::string planName;
        std::string readBack;
    } cases[] = {
        {"plain", "front door", "front door"},
        {"blanks at its ends", "  front door ", "  front door "},
        {"a leading quote", "\"cam\" 7", "\"cam\" 7"},
        {"a backslash and quotes", "a \\ \"b\"", "a \\ \"b\""},
        {"a variable's braces stay text", "cam {{7}}", "cam { {7}}"},
        {"a line break", "two\nlines", "two lines"},
        {"a hash", "# not a comment", "# not a comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plansave::PlanHeader header = Header();
        header.name = c.planName;
        auto text = plansave::WritePlan(rows, catalogue, header);
        ASSERT_TRUE(text) << plansave::SaveErrorMessage(text.error());
        const plan::Plan p = Read(text.value());
        EXPECT_EQ(p.name, c.readBack) << text.value();
        ASSERT_EQ(p.steps.size(), 4u);
        EXPECT_EQ(p.steps[0].name, "Device/GetDeviceName");
        EXPECT_EQ(p.steps[1].name, "Device/GetDeviceName (2)");
        EXPECT_EQ(p.steps[2].name, "\"Quoted\"\\name (as sent)");
        EXPECT_EQ(p.steps[3].name, "{ {x}} (as sent)");
    }
}

TEST_F(PlanWriterTest, SelectedRequestsBringTheirReplies) {
    TestDir logDir;
    history::CMessageHistory h(logDir / "ApiLog.txt", logDir / "ApiSpool.bin");
    const auto add = [&](const SavedRow& row) { return h.Append(row.record); };
    const std::size_t getRow = add(Sent(Connection::Short, ShortRequest("GetDeviceName", "")));
    const std::size_t sub1 = add(Sent(Connection::Long, LongRequest("AlarmStatus", "")));
    const std::size_t sub2 = add(Sent(Connection::Long, LongRequest("AlarmStatus", "")));
    const std::size_t push = add(Pushed("/SendAlarmStatus", 0));
    const std::size_t getReply = add(Reply(Connection::Short, 200));
    const std::size_t sub1Reply = add(Reply(Connection::Long, 200));
    const std::size_t sub2Reply = add(Reply(Connection::Long, 200));
    EXPECT_EQ(plansave::WithReplies(h, {sub2, getRow}),
              (std::vector<std::size_t>{getRow, sub2, getReply, sub2Reply}));
    EXPECT_EQ(plansave::WithReplies(h, {sub1, push}),
              (std::vector<std::size_t>{sub1, push, sub1Reply}));
    EXPECT_TRUE(plansave::WithReplies(h, {}).empty());
}

TEST_F(PlanWriterTest, RowsComeWithTheBytesTheWriterReads) {
    TestDir logDir;
    history::CMessageHistory h(logDir / "ApiLog.txt", logDir / "ApiSpool.bin");
    const auto add = [&](SavedRow row) {
        if (!row.text.empty() && row.record.kind != Kind::Note) {
            const auto place = h.AppendSpool(row.text);
            EXPECT_TRUE(place);
            row.record.store = history::Store::Spool;
            row.record.offset = place->offset;
            row.record.length = place->length;
        }
        return h.Append(row.record);
    };
    const std::string get = ShortRequest("GetImageFlip/1", "");
    const std::vector<std::size_t> rows = {
        add(Sent(Connection::Short, ShortRequest("GetDeviceName", ""))),
        add(Reply(Connection::Short, 200, "<name/>")),  // no Set follows: not read
        add(Sent(Connection::Short, get)),
        add(Reply(Connection::Short, 200, "<flip>1</flip>")),
        add(Sent(Connection::Short, ShortRequest("SetImageFlip/1", "<flip>1</flip>"), 0,
                 Kind::PairRequest)),
        add(Note("a note")),
    };
    auto read = plansave::RowsOf(h, rows);
    ASSERT_TRUE(read) << plansave::SaveErrorMessage(read.error());
    ASSERT_EQ(read.value().size(), rows.size());
    EXPECT_EQ(read.value()[0].text, history::MaskCredentials(ShortRequest("GetDeviceName", "")));
    EXPECT_TRUE(read.value()[1].text.empty());
    EXPECT_NE(read.value()[3].text.find("<flip>1</flip>"), std::string::npos);
    EXPECT_EQ(read.value()[5].text, "a note");
    EXPECT_EQ(Read(Write(read.value())).steps.size(), 2u);  // the Get, then the pair

    const std::size_t huge =
        add(Sent(Connection::Short,
                 ShortRequest("SetOsdText/1", std::string(plan::kMaxPlanFileBytes, 'x'))));
    auto refused = plansave::RowsOf(h, {huge});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, plansave::SaveFault::TooLarge);
    EXPECT_NE(plansave::SaveErrorMessage(refused.error()).find("/SetOsdText/1"), std::string::npos);
}

}  // namespace
