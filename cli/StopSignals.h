#pragma once
// SIGINT and SIGTERM as a request to stop: blocked everywhere except inside Wait, so the
// receiver thread (started while they are blocked) never takes them and no blocking call is cut.
// Outside Wait a stop is seen through Fd(), which a bounded write polls alongside its socket.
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
    // The stop signal received, or one that is pending while blocked, or 0.
    int Received() const;
    // Readable while a stop signal is pending (-1 if it could not be made).
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    sigset_t m_oldMask;
    sigset_t m_waitMask;
    struct sigaction m_oldInt;
    struct sigaction m_oldTerm;
};
