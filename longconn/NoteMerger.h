#pragma once
// Keeps notes about dropped bytes from flooding whoever shows them (the window's pane, the CLI's
// output, a log of that output). The first note passes as it is; the ones that follow within an
// interval are folded into one line of counts, given when the interval has passed and something
// else arrives, or at Flush.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "MessageFramer.h"

class CNoteMerger {
public:
    using Clock = std::chrono::steady_clock;

    explicit CNoteMerger(Clock::duration interval = std::chrono::seconds(1));

    // A Skipped or Rejected event: its note, a line of counts, or nothing yet goes to out.
    void Add(const FramerEvent& event, Clock::time_point now, std::vector<std::string>& out);
    // Gives what is held once the interval since the last note has passed.
    void Tick(Clock::time_point now, std::vector<std::string>& out);
    // When Tick will give what is held; nothing when nothing is.
    std::optional<Clock::time_point> DueAt() const {
        if (!Holding()) return std::nullopt;
        return m_lastNote + m_interval;
    }
    // Gives whatever is held.
    void Flush(std::vector<std::string>& out);

private:
    bool Holding() const { return m_skippedBytes > 0 || m_rejected > 0; }
    void Hold(const FramerEvent& event);
    // The line of counts for what is held, which is then forgotten.
    std::string TakeCounts();

    Clock::duration m_interval;
    bool m_quiet = false;  // a note went out less than an interval ago (at m_lastNote)
    Clock::time_point m_lastNote;
    std::size_t m_skippedBytes = 0;
    std::size_t m_rejected = 0;
    std::size_t m_rejectedBytes = 0;
    std::string m_lastRejected;  // the newest note of a dropped message held
};
