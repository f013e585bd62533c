/*
 * Runs the command-line program as a child process and collects its standard output and standard
 * error. The constructor spawns it with stdin on /dev/null, stdout and stderr on non-blocking
 * pipes, and the parent's environment without DIDUVOZ_PASSWORD plus the given entries. Pump drains
 * readable pipes into m_out and m_err and closes a pipe at end of file. WaitExit pumps until both
 * pipes close, then reaps the child and records its exit status. The destructor kills and reaps
 * any child that was not reaped, and RunCli wraps the whole sequence.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& exe) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DIDUVOZ_PASSWORD=", 17) != 0) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // envp and argv point into the string vectors, which must stay alive until posix_spawn
    // returns.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{exe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The child starts with no blocked signals and with SIGINT, SIGTERM and SIGPIPE at their
    // default actions, whatever the test process has set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // On failure m_pid is -1, so WaitExit returns false and Signal does nothing.
    if (posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // Because the parent's write ends are closed, a read returns 0 once the child's copies close.
    m_outFd = out[0];
    m_errFd = err[0];
    ::fcntl(m_outFd, F_SETFL, O_NONBLOCK);
    ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
}

CliProcess::~CliProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0) ::close(m_outFd);
    if (m_errFd >= 0) ::close(m_errFd);
}

bool CliProcess::Pump(int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    if (m_outFd >= 0) fds[n++] = {m_outFd, POLLIN, 0};
    if (m_errFd >= 0) fds[n++] = {m_errFd, POLLIN, 0};
    if (n == 0) return false;
    // A timeout or poll error reports the pipes as still open.
    if (::poll(fds, n, timeoutMs) <= 0) return true;
    for (nfds_t i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        // Binds to the member itself, so closing the pipe below also marks it as -1.
        int& fd = fds[i].fd == m_outFd ? m_outFd : m_errFd;
        std::string& sink = &fd == &m_outFd ? m_out : m_err;
        char buffer[65536];
        for (;;) {
            const ssize_t r = ::read(fd, buffer, sizeof buffer);
            if (r > 0) {
                sink.append(buffer, std::size_t(r));
                continue;
            }
            // EAGAIN ends this drain and leaves the pipe open; end of file or any other error
            // closes it.
            if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(fd);
                fd = -1;
            }
            break;
        }
    }
    return m_outFd >= 0 || m_errFd >= 0;
}

bool CliProcess::WaitExit(int timeoutMs) {
    if (m_pid <= 0) return false;
    const long long deadline = NowMs() + timeoutMs;
    while (m_outFd >= 0 || m_errFd >= 0) {
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        Pump(int(left));
    }
    // Both pipes closed: the process is ending; waitpid returns promptly.
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            // A child ended by a signal is recorded as -1.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        // poll with no descriptors acts as a 1 ms sleep between checks.
        if (r < 0 || NowMs() >= deadline) return false;
        ::poll(nullptr, 0, 1);
    }
}

void CliProcess::Signal(int sig) {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 int timeoutMs, const std::string& exe) {
    CliProcess process(args, env, exe);
    CliResult result;
    // If the child does not exit in time, status keeps its default, but the output read so far is
    // still returned.
    if (process.WaitExit(timeoutMs)) result.status = process.ExitStatus();
    result.out = process.Out();
    result.err = process.Err();
    return result;
}
