#include "StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace {
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int sig) { g_stopSignal = sig; }
}  // namespace

CStopSignals::CStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &m_oldMask);
    m_waitMask = m_oldMask;
    sigdelset(&m_waitMask, SIGINT);
    sigdelset(&m_waitMask, SIGTERM);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
    // Never read: reading would take the signal from the handler that Wait lets in.
    m_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
}

CStopSignals::~CStopSignals() {
    if (m_fd >= 0) ::close(m_fd);
    // Unblock first: a signal still pending reaches our handler, not the default action.
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
}

void CStopSignals::Wait(int fd, std::optional<std::chrono::milliseconds> timeout) const {
    if (g_stopSignal) return;
    pollfd pfd{fd, POLLIN, 0};
    timespec ts{};
    if (timeout) {
        const long long ms = timeout->count() < 0 ? 0 : timeout->count();
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    }
    // Signals are let in only for the wait itself, atomically, so none is missed.
    ppoll(&pfd, 1, timeout ? &ts : nullptr, &m_waitMask);
}

int CStopSignals::Received() const {
    if (g_stopSignal) return g_stopSignal;
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int sig : {SIGINT, SIGTERM})
        if (sigismember(&pending, sig) == 1) return sig;
    return 0;
}
