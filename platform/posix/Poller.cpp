/*
 * Wraps a Linux epoll instance behind CPoller. The constructor opens it; Add and Watch register a
 * descriptor with a caller's 64-bit key, translating the readable and writable bits to epoll
 * flags; Wait hands back ready keys with the flags translated back. Native holds the epoll
 * descriptor and a buffer that each Wait call reuses. Check Valid after construction: a failed
 * epoll_create1 leaves fd at -1, and every later epoll call then fails.
 */
#include "platform/Poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct CPoller::Native {
    int fd = -1;
    std::vector<epoll_event> ready;
};

namespace {
std::uint32_t ToEpoll(std::uint32_t events) {
    return ((events & CPoller::kReadable) ? static_cast<std::uint32_t>(EPOLLIN) : 0u) |
           ((events & CPoller::kWritable) ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
}
// Hangup and error both become kHangup. Epoll reports these even when they were not asked for, so
// any key can come back with this bit.
std::uint32_t FromEpoll(std::uint32_t events) {
    return ((events & EPOLLIN) ? CPoller::kReadable : 0u) |
           ((events & EPOLLOUT) ? CPoller::kWritable : 0u) |
           ((events & (EPOLLHUP | EPOLLERR)) ? CPoller::kHangup : 0u);
}
}  // namespace

CPoller::CPoller() : m_native(std::make_unique<Native>()) {
    m_native->fd = ::epoll_create1(EPOLL_CLOEXEC);
}

CPoller::~CPoller() {
    if (m_native->fd >= 0) (void)::close(m_native->fd);  // nothing written through it
}

bool CPoller::Valid() const { return m_native->fd >= 0; }

bool CPoller::Add(int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    return ::epoll_ctl(m_native->fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Modify is tried first and add is the fallback, so one call works whether or not fd is already
// registered. Zero events removes fd rather than leaving it registered with no interest.
void CPoller::Watch(int fd, std::uint32_t events, std::uint64_t key) {
    if (events == 0) {
        Remove(fd);
        return;
    }
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    if (::epoll_ctl(m_native->fd, EPOLL_CTL_MOD, fd, &ev) != 0)
        (void)::epoll_ctl(m_native->fd, EPOLL_CTL_ADD, fd, &ev);
}

void CPoller::Remove(int fd) {
    (void)::epoll_ctl(m_native->fd, EPOLL_CTL_DEL, fd, nullptr);  // not watched: fine
}

int CPoller::Wait(std::vector<Event>& events, int timeoutMs) {
    // The caller's vector size caps how many events one call returns. It must hold at least one,
    // because epoll_wait rejects a zero maximum and Wait then returns -1.
    m_native->ready.resize(events.size());
    const int n = ::epoll_wait(m_native->fd, m_native->ready.data(),
                               static_cast<int>(m_native->ready.size()), timeoutMs);
    // An interrupting signal counts as zero ready events, not as a failure.
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        const epoll_event& ev = m_native->ready[static_cast<std::size_t>(i)];
        events[static_cast<std::size_t>(i)] = {ev.data.u64, FromEpoll(ev.events)};
    }
    return n;
}

}  // namespace platform
