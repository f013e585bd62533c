#pragma once
// One background job at a time (a short exchange, a long connect), with the two ways a job is
// told to stop: a flag it looks at, and a descriptor its waits poll beside their socket, so a
// cancelled connect ends at once rather than at its deadline. Free of widgets.
#include <atomic>
#include <functional>
#include <thread>

class CExchangeRunner {
public:
    CExchangeRunner();
    ~CExchangeRunner();  // Cancel + Join
    CExchangeRunner(const CExchangeRunner&) = delete;
    CExchangeRunner& operator=(const CExchangeRunner&) = delete;

    // Runs job on a thread of its own after joining the one before; the stop signals are reset
    // first. The job reports its end itself (it must never wait for the thread that starts it).
    void Start(std::function<void()> job);
    // Raises the flag and makes StopFd() readable until the next Start. Any thread.
    void Cancel();
    void Join();  // waits for the running job, if any

    const std::atomic<bool>& CancelFlag() const { return m_cancel; }
    int StopFd() const { return m_stopFd; }  // -1 when it could not be made: only the flag works

private:
    std::atomic<bool> m_cancel{false};
    int m_stopFd = -1;
    std::thread m_thread;
};
