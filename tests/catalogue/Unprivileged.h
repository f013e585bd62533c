#pragma once
// Root passes every permission check, so a test of what the file system refuses proves nothing when
// run as root, which is how CI runs. Such a check runs here as the user nobody instead.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNogroupGid = 65534;

struct UnprivilegedRun {
    bool ran = false;   // false: the check could not be run unprivileged (see why)
    std::string value;  // what the check returned
    std::string why;
};

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Runs check in this process when it is unprivileged already; as root, in a forked child that first
// takes the user and group nobody (65534) with no supplementary groups. Files the check uses must
// be in folders that user may enter (and write, when the check writes).
inline UnprivilegedRun RunUnprivileged(const std::function<std::string()>& check) {
    UnprivilegedRun run;
    if (!RunningAsRoot()) {
        run.ran = true;
        run.value = check();
        return run;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        run.why = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.why = std::string("fork: ") + std::strerror(errno);
        (void)::close(fds[0]);  // nothing was written through it
        (void)::close(fds[1]);
        return run;
    }
    if (child == 0) {
        (void)::close(fds[0]);
        // Exit statuses: 0 the check ran, 1 the drop failed; the pipe carries the value or reason.
        std::string out;
        int status = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroupGid) != 0 ||
            ::setuid(kNobodyUid) != 0) {
            out = std::string("cannot become nobody (65534): ") + std::strerror(errno);
            status = 1;
        } else if (::geteuid() == 0) {
            out = "still root after setuid";
            status = 1;
        } else {
            try {
                out = check();
            } catch (...) {  // it must not unwind into the test framework's copy in the child
                out = "the check threw";
                status = 1;
            }
        }
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        // _exit: the child must not run the test framework's exit handlers a second time.
        ::_exit(status);
    }
    (void)::close(fds[1]);  // the child holds its own copy
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    (void)::close(fds[0]);  // read to its end
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.ran = true;
        run.value = got;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        run.why = got;
    } else {
        run.why = "the unprivileged child ended abnormally (status " + std::to_string(status) + ")";
    }
    return run;
}
