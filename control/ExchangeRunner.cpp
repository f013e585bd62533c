#include "ExchangeRunner.h"

#include "platform/Wakeup.h"

CExchangeRunner::CExchangeRunner() : m_stopFd(platform::OpenWakeFd()) {}

CExchangeRunner::~CExchangeRunner() {
    Cancel();
    Join();
    platform::CloseWakeFd(m_stopFd);
}

void CExchangeRunner::Start(std::function<void()> job) {
    Join();
    m_cancel.store(false);
    // Nothing to drain (no Cancel since the last Start) is the usual case.
    platform::DrainWakeFd(m_stopFd);
    m_thread = std::thread(std::move(job));
}

void CExchangeRunner::Cancel() {
    m_cancel.store(true);
    platform::SignalWakeFd(m_stopFd);
}

void CExchangeRunner::Join() {
    if (m_thread.joinable()) m_thread.join();
}
