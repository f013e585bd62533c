#include "platform/Wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

int OpenWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void SignalWakeFd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // full: already signalled
}

void DrainWakeFd(int fd) {
    if (fd < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);  // empty: nothing to do
}

void CloseWakeFd(int fd) {
    if (fd >= 0) (void)::close(fd);  // nothing is lost with a counter
}

}  // namespace platform
