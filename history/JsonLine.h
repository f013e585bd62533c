#pragma once
// One message as a JSON object, the same for the history's export and diduvoz-cli --json, so a
// saved run and the window describe a message with the same fields named the same way.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "history/MessageHistory.h"

namespace history {

// "kind", "time", "direction", "connection", then what the kind has: "length" (a message's bytes
// on the wire), "path", "status" and "latency-ms" (replies; the latter when known), "smart-type"
// and "pictures" (smart events), "note" (notes and the device's close). Keys stay in that order;
// callers may add "text" and their own.
nlohmann::ordered_json JsonLine(const HistoryRecord& record);

// The status of a reply's start line ("HTTP/1.1 200 OK" -> 200), 0 when it has none; the path
// of a request's ("POST /SendAlarmStatus HTTP/1.1" -> "/SendAlarmStatus"), empty when none.
int StartLineStatus(std::string_view message);
std::string StartLinePath(std::string_view message);

}  // namespace history
