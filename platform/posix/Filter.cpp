/*
 * Runs a shell command through /bin/sh -c, writes input to its standard input and collects its
 * standard output, then reaps it for the exit status. One poll loop both writes and reads, and
 * ends when the output reaches end of file. The child gets default handling for SIGPIPE, SIGINT
 * and SIGTERM, an empty signal mask, and this process's environment.
 */
#include "platform/Filter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// Close is idempotent, so an early close and the destructor never close twice.
struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

// started stays false when a pipe or the spawn fails; exitStatus is -1 when the command did not
// exit normally.
FilterResult RunFilter(const std::string& command, const std::string& input) {
    FilterResult result;
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting this side's ends. The dup2 onto 0 and 1 gives
    // the child descriptors without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    Fd inRead{in[0]}, inWrite{in[1]};
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    Fd outRead{out[0]}, outWrite{out[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    // The command gets the default dispositions and mask, whatever this process set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return result;
    result.started = true;
    // Closing this process's copies of the child's ends matters: without it, the output read would
    // never see end of file, and the input end would never be seen closed.
    inRead.Close();
    outWrite.Close();

    // Write and read together, so a command that answers before reading all its input cannot
    // deadlock us on a full pipe.
    ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    // Empty input means the command sees end of file at once.
    if (input.empty()) inWrite.Close();
    char buffer[65536];
    while (outRead.fd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = {outRead.fd, POLLIN, 0};
        if (inWrite.fd >= 0) fds[n++] = {inWrite.fd, POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the input pipe triggers a write, including an error or a hang-up; a failing
        // write then closes the input.
        if (n == 2 && fds[1].revents) {
            const ssize_t w = ::write(inWrite.fd, input.data() + written, input.size() - written);
            if (w > 0) written += std::size_t(w);
            // A command that stops reading early (EPIPE) simply gets no more.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                inWrite.Close();
        }
        if (fds[0].revents) {
            const ssize_t r = ::read(outRead.fd, buffer, sizeof buffer);
            if (r > 0)
                result.output.append(buffer, std::size_t(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                outRead.Close();
        }
    }
    // Output can end while input remains unwritten; closing the input here frees the pipe before
    // the wait.
    inWrite.Close();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
