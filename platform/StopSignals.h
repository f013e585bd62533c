#pragma once
// SIGINT and SIGTERM (a console's Ctrl-C, Ctrl-Break or close on other systems) as a request to
// stop.
#include <chrono>
#include <memory>
#include <optional>

// For the command line: the stop signals are blocked everywhere except inside Wait, so the
// receiver thread (started while they are blocked) never takes them and no blocking call is cut.
// Outside Wait a stop is seen through Fd(), which a bounded write polls alongside its socket.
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
    struct Saved;
    int m_fd = -1;
    std::unique_ptr<Saved> m_saved;
};

namespace platform {

// For the window: from now on a stop signal makes the returned descriptor readable (each signal
// one byte for ConsumeStopSignal), and nothing else happens; -1 when that cannot be set up and
// the signals keep their default action.
int RelayStopSignals();
void ConsumeStopSignal();

// A closed pipe (a reader gone, a --pair-edit command that stops reading) must not end the
// process: writes to it fail instead.
void IgnoreBrokenPipe();

}  // namespace platform
