#include "ExchangeRunner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CExchangeRunner::CExchangeRunner() : m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CExchangeRunner::~CExchangeRunner() {
    Cancel();
    Join();
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void CExchangeRunner::Start(std::function<void()> job) {
    Join();
    m_cancel.store(false);
    if (m_stopFd >= 0) {
        std::uint64_t count = 0;
        // Non-blocking: nothing to read (no Cancel since the last Start) is the usual case.
        (void)!::read(m_stopFd, &count, sizeof count);
    }
    m_thread = std::thread(std::move(job));
}

void CExchangeRunner::Cancel() {
    m_cancel.store(true);
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        // Only fails when the counter is full, and then the descriptor is readable already.
        (void)!::write(m_stopFd, &one, sizeof one);
    }
}

void CExchangeRunner::Join() {
    if (m_thread.joinable()) m_thread.join();
}
