#pragma once
// Runs the real diduvoz-cli with pipes, every wait bounded.
#include <sys/types.h>

#include <string>
#include <vector>

class CliProcess {
public:
    // env: extra "NAME=value" entries; DIDUVOZ_PASSWORD is removed from the inherited set first.
    // exe: another copy of diduvoz-cli, e.g. one laid out as an installation.
    explicit CliProcess(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {},
                        const std::string& exe = DIDUVOZ_CLI_PATH);
    ~CliProcess();  // kills and reaps a process still running
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Reads output until pred(stdout) holds; false on timeout or when the process ended without it.
    template <class Pred>
    bool WaitForOutput(Pred pred, int timeoutMs);
    // Reads everything until the process exits; false on timeout.
    bool WaitExit(int timeoutMs);
    void Signal(int sig);

    int ExitStatus() const { return m_status; }  // -1 while running or when killed by a signal
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    // One round of reading with at most timeoutMs of waiting; false once both pipes are closed.
    bool Pump(int timeoutMs);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_status = -1;
    bool m_reaped = false;
    std::string m_out;
    std::string m_err;
};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs to the end (at most timeoutMs).
CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 int timeoutMs = 15000, const std::string& exe = DIDUVOZ_CLI_PATH);

long long NowMs();

template <class Pred>
bool CliProcess::WaitForOutput(Pred pred, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (pred(m_out)) return true;
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        if (!Pump(int(left))) return pred(m_out);
    }
}
