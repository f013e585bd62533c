#pragma once
// Rows of the message history turned into a test plan: what was done by hand, written so that a
// run repeats it and checks that the device answers as it did. Widget-free.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "common/Result.h"
#include "history/MessageHistory.h"

namespace plansave {

// One history row with its bytes as the history keeps them (a request with its credentials
// masked); a note's text for a row without bytes.
struct SavedRow {
    history::HistoryRecord record;
    std::string text;
};

struct PlanHeader {
    std::string name;    // the plan's name; empty: none is written (the file name names it)
    std::string device;  // where the rows were recorded, for the opening comment
    std::chrono::system_clock::time_point savedAt{};
};

enum class SaveFault {
    NoRequest,          // the rows hold no request sent by hand
    NotText,            // a request holds a NUL byte or is not UTF-8: a plan is text
    TooLarge,           // the plan would be over the reader's file bound
    TooManySteps,       // or over its step bound
    SelectionTooLarge,  // the rows' bytes are over kMaxRowBytes
    Unreadable,         // the reader refuses what was written (a fault of the writer, named)
};
struct SaveError {
    SaveFault fault = SaveFault::NoRequest;
    std::string detail;  // the row's path, the reader's message
};
std::string SaveErrorMessage(const SaveError& error);

// A pushed expectation waits at least this long, however soon the message came.
inline constexpr std::chrono::seconds kMinPushedWait{5};
// How long to wait for a message that came delay after its request: twice that and two seconds
// more, in whole seconds, at least kMinPushedWait.
std::chrono::seconds PushedWait(std::chrono::milliseconds delay);

// A value as the plan reader reads the rest of a line back: quoted when blanks at its ends, a
// leading quote or emptiness would otherwise be lost.
std::string QuoteValue(const std::string& value);

// Plan text for rows in history order. Requests become steps: an interface the catalogue (short
// kind, its data folder's protocol_long for subscriptions) composes to the same bytes is named,
// anything else is written inline with its credentials left to {{authorization}}. A reply gives
// its step "expect status == N"; pushed messages after a long request give that step an
// "expect pushed" per path and kind. Rows of other kinds are context only. The text is checked
// with the plan reader before it is given back.
Result<std::string, SaveError> WritePlan(const std::vector<SavedRow>& rows,
                                         const CCatalogue& catalogue, const PlanHeader& header);

// Bytes read back from the history for one saving at most: more could never fit a plan file.
inline constexpr std::uint64_t kMaxRowBytes = std::uint64_t{16} * 1024 * 1024;

// The rows at indexes with the bytes WritePlan reads: requests (TooLarge for one no plan file
// could hold), the reply a Set followed, a note's text; SelectionTooLarge past kMaxRowBytes.
Result<std::vector<SavedRow>, SaveError> RowsOf(const history::CMessageHistory& history,
                                                const std::vector<std::size_t>& indexes);

// The rows to hand WritePlan for a selection of the history: the selected ones, and for each
// selected request the reply that answered it (looked for a bounded way past the selection).
std::vector<std::size_t> WithReplies(const history::CMessageHistory& history,
                                     std::vector<std::size_t> selected);

}  // namespace plansave
