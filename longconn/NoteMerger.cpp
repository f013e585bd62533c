/*
 * Folds the framer's Skipped and Rejected events into notes spaced at least one interval apart.
 * Add lets an event's note out when none went out within the interval; otherwise it adds the event
 * to running counts. Tick and Flush give those counts later, and TakeCounts turns them into one
 * line and zeroes them.
 */
#include "NoteMerger.h"

CNoteMerger::CNoteMerger(Clock::duration interval) : m_interval(interval) {}

void CNoteMerger::Add(const FramerEvent& event, Clock::time_point now,
                      std::vector<std::string>& out) {
    // Once a note has gone out, events within the interval after it only add to the counts.
    if (m_quiet && now - m_lastNote < m_interval) {
        Hold(event);
        return;
    }
    m_quiet = true;
    m_lastNote = now;
    if (!Holding()) {
        out.push_back(event.note);  // a single event keeps its own words
        return;
    }
    // Earlier events are still held, so this one joins their counts and all of them go out as one
    // line.
    Hold(event);
    out.push_back(TakeCounts());
}

void CNoteMerger::Tick(Clock::time_point now, std::vector<std::string>& out) {
    if (!Holding() || now - m_lastNote < m_interval) return;
    m_lastNote = now;
    out.push_back(TakeCounts());
}

void CNoteMerger::Flush(std::vector<std::string>& out) {
    if (Holding()) out.push_back(TakeCounts());
}

void CNoteMerger::Hold(const FramerEvent& event) {
    if (event.type == FramerEvent::Skipped) {
        m_skippedBytes += event.count;
    } else {
        ++m_rejected;
        m_rejectedBytes += event.count;
        m_lastRejected = event.note;
    }
}

std::string CNoteMerger::TakeCounts() {
    // With 2 rejected messages of 300 bytes and 40 skipped bytes held, this gives: 2 messages (300
    // bytes) that could not be framed and 40 received bytes that began no message, then "The
    // last:" and the newest rejection's note.
    std::string text = "Dropped since the last note:";
    if (m_rejected > 0)
        text += " " + std::to_string(m_rejected) + (m_rejected == 1 ? " message" : " messages") +
                " (" + std::to_string(m_rejectedBytes) + " bytes) that could not be framed";
    if (m_skippedBytes > 0)
        text += std::string(m_rejected > 0 ? " and " : " ") + std::to_string(m_skippedBytes) +
                " received bytes that began no message";
    text += ".";
    if (m_rejected > 0) text += " The last: " + m_lastRejected;
    m_skippedBytes = m_rejected = m_rejectedBytes = 0;
    m_lastRejected.clear();
    return text;
}
