#pragma once
// SIGINT and SIGTERM as a request to stop: blocked everywhere except inside Wait, so the
// receiver thread (started while they are blocked) never takes them and no blocking call is cut.
#include <signal.h>

#include <chrono>
#include <optional>

class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Waits until fd is readable, a stop signal arrives, or timeout passes (none: no limit).
    void Wait(int fd, std::optional<std::chrono::milliseconds> timeout) const;
    // The stop signal received, or 0.
    int Received() const;

private:
    sigset_t m_oldMask;
    sigset_t m_waitMask;
    struct sigaction m_oldInt;
    struct sigaction m_oldTerm;
};
