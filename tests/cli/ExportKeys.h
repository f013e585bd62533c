#pragma once
// What the window's message history exports for a message, to hold diduvoz-cli's JSON lines
// against: a saved run and the window must describe a message with the same fields.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "history/MessageHistory.h"
#include "tests/TestDir.h"

// A row as the window's recorder makes it for such a message.
inline history::HistoryRecord WindowRow(history::Kind kind, history::Connection connection) {
    using history::Kind;
    history::HistoryRecord r;
    r.kind = kind;
    r.connection = connection;
    r.direction = kind == Kind::Request || kind == Kind::PairRequest ? history::Direction::Sent
                                                                     : history::Direction::Received;
    r.size = 100;
    switch (kind) {
    case Kind::Request:
    case Kind::PairRequest:
    case Kind::Pushed: r.path = "/Something"; break;
    case Kind::Reply:
    case Kind::PairReply:
        r.status = 200;
        // A short reply takes its request's path and the time since the request went out; the
        // long connection's replies have no path.
        if (connection == history::Connection::Short) {
            r.path = "/Something";
            r.latencyMs = 12;
        }
        break;
    case Kind::SmartEvent:
        r.path = "/SendSmartEvent";
        r.smartType = "Face";
        r.pictures = 3;
        break;
    case Kind::Note:
    case Kind::Closed: r.note = "The device closed the connection."; break;
    }
    return r;
}

// The line the history exports for record, with its text.
inline nlohmann::json ExportedLine(history::HistoryRecord record) {
    TestDir dir;
    const std::string log = dir / "ApiLog.txt";
    history::CMessageHistory h(log, history::CMessageHistory::SpoolPathBeside(log));
    if (record.kind != history::Kind::Note && record.kind != history::Kind::Closed) {
        const auto place = h.AppendSpool(std::string(record.size, 'x'));
        EXPECT_TRUE(place);
        if (place) {
            record.store = history::Store::Spool;
            record.offset = place->offset;
            record.length = place->length;
        }
    }
    h.Append(record);
    std::ostringstream out;
    h.ExportJsonLines(out, nullptr, true);
    return nlohmann::json::parse(out.str());
}

inline std::set<std::string> KeysOf(const nlohmann::json& line) {
    std::set<std::string> keys;
    for (const auto& item : line.items()) keys.insert(item.key());
    return keys;
}

struct StoryCase {
    history::Kind kind;
    history::Connection connection;
    std::set<std::string> cliOnly;     // the CLI's own additions
    std::set<std::string> exportOnly;  // what the CLI leaves out on purpose
};

// The first CLI line of each case's kind has the export's keys, direction and connection.
inline void ExpectOneStory(const std::vector<nlohmann::json>& cliLines,
                           const std::vector<StoryCase>& cases) {
    for (const StoryCase& c : cases) {
        const std::string kind = history::KindName(c.kind);
        SCOPED_TRACE(kind + " on " + history::ConnectionName(c.connection));
        const nlohmann::json* cli = nullptr;
        for (const auto& line : cliLines)
            if (line["kind"] == kind) {
                cli = &line;
                break;
            }
        if (!cli) {
            ADD_FAILURE() << "the run printed no " << kind;
            continue;
        }
        const nlohmann::json exported = ExportedLine(WindowRow(c.kind, c.connection));
        std::set<std::string> want = KeysOf(exported);
        for (const auto& key : c.exportOnly) want.erase(key);
        want.insert(c.cliOnly.begin(), c.cliOnly.end());
        EXPECT_EQ(KeysOf(*cli), want);
        EXPECT_EQ((*cli)["direction"], exported["direction"]);
        EXPECT_EQ((*cli)["connection"], exported["connection"]);
    }
}
