#pragma once
// Which subscription request goes next, and when, for whoever drives the connection (`long` on
// its own thread, the fleet's loop for each device): the first goes at once; each later one once
// the device has replied to the one before, whose reply may teach the server address the next
// carries, or once that reply's wait has passed. Pure logic: the caller counts the replies it
// has received, reads the clock and does the sending.
#include <chrono>
#include <cstddef>
#include <optional>

class CSubscriptionSequence {
public:
    using Clock = std::chrono::steady_clock;

    CSubscriptionSequence(std::size_t count, Clock::duration replyWait)
        : m_count(count), m_replyWait(replyWait) {}

    // The request going out, or to go out next.
    std::size_t Next() const { return m_next; }
    bool AllSent() const { return m_next >= m_count; }

    // Next()'s request starts going out; replies: the device's replies counted so far.
    void Sending(long replies) {
        m_waiting = false;
        m_repliesBefore = replies;
    }
    // It went out whole: a later request waits for the reply to it, until now + replyWait.
    void Sent(Clock::time_point now) {
        ++m_next;
        m_waiting = !AllSent();
        m_deadline = now + m_replyWait;
    }
    // The next request goes without waiting any longer (a reconnect, the end of the run).
    void StopWaiting() { m_waiting = false; }

    bool WaitingReply() const { return m_waiting; }
    // The reply waited for has come: the next request may go.
    bool ReplyCame(long replies) const { return m_waiting && replies > m_repliesBefore; }
    // The wait is over without it: the next request goes with the address known so far.
    bool ReplyOverdue(Clock::time_point now) const { return m_waiting && now >= m_deadline; }
    std::optional<Clock::time_point> ReplyDeadline() const {
        return m_waiting ? std::optional(m_deadline) : std::nullopt;
    }

private:
    std::size_t m_count;
    Clock::duration m_replyWait;
    std::size_t m_next = 0;
    bool m_waiting = false;
    long m_repliesBefore = 0;
    Clock::time_point m_deadline{};
};
