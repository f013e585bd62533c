/*
 * Turns SIGINT and SIGTERM into a stop in one of two ways. CStopSignals blocks both signals for
 * the calling thread, installs a handler that records the signal number, and unblocks them only
 * during Wait's ppoll, so the handler runs there and Wait returns; its destructor restores the
 * mask and the old handlers. RelayStopSignals instead installs a handler that writes a byte to a
 * socket pair and returns the read end for a poll loop, and ConsumeStopSignal reads one byte back.
 */
#include "platform/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int sig) { g_stopSignal = sig; }

int g_signalPipe[2] = {-1, -1};

extern "C" void OnRelayedSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

struct CStopSignals::Saved {
    sigset_t oldMask;
    sigset_t waitMask;
    struct sigaction oldInt;
    struct sigaction oldTerm;
};

CStopSignals::CStopSignals() : m_saved(std::make_unique<Saved>()) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // The signals are blocked before the handlers go in, so one arriving in between stays pending
    // instead of taking the default action.
    pthread_sigmask(SIG_BLOCK, &stop, &m_saved->oldMask);
    // waitMask is the thread's previous mask with the two stop signals removed; ppoll applies it
    // only while waiting.
    m_saved->waitMask = m_saved->oldMask;
    sigdelset(&m_saved->waitMask, SIGINT);
    sigdelset(&m_saved->waitMask, SIGTERM);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_saved->oldInt);
    sigaction(SIGTERM, &action, &m_saved->oldTerm);
    // Never read: reading would take the signal from the handler that Wait lets in.
    m_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
}

CStopSignals::~CStopSignals() {
    if (m_fd >= 0) ::close(m_fd);
    // Unblock first: a signal still pending reaches our handler, not the default action.
    pthread_sigmask(SIG_SETMASK, &m_saved->oldMask, nullptr);
    sigaction(SIGINT, &m_saved->oldInt, nullptr);
    sigaction(SIGTERM, &m_saved->oldTerm, nullptr);
}

void CStopSignals::Wait(int fd, std::optional<std::chrono::milliseconds> timeout) const {
    if (g_stopSignal) return;
    pollfd pfd{fd, POLLIN, 0};
    timespec ts{};
    if (timeout) {
        // A negative timeout becomes zero, a pure poll. For example, 1500 ms gives 1 s and
        // 500000000 ns.
        const long long ms = timeout->count() < 0 ? 0 : timeout->count();
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    }
    // Signals are let in only for the wait itself, atomically, so none is missed.
    ppoll(&pfd, 1, timeout ? &ts : nullptr, &m_saved->waitMask);
}

int CStopSignals::Received() const {
    if (g_stopSignal) return g_stopSignal;
    sigset_t pending;
    // A signal that arrived while blocked, and that Wait has not yet let in, shows as pending.
    // Received therefore reports it before the handler has run.
    if (sigpending(&pending) != 0) return 0;
    for (int sig : {SIGINT, SIGTERM})
        if (sigismember(&pending, sig) == 1) return sig;
    return 0;
}

namespace platform {

int RelayStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = OnRelayedSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets reads and writes interrupted elsewhere resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return g_signalPipe[0];
}

void ConsumeStopSignal() {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
