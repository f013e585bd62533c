#pragma once
// A descriptor another thread makes readable without ever blocking: a waiter polls it beside its
// sockets. The free functions serve an owner that keeps the bare descriptor.
namespace platform {

// Non-blocking and not inherited by child processes; -1 when it cannot be made.
int OpenWakeFd();
// Readable from now until the next drain; a wakeup already pending stays one.
void SignalWakeFd(int fd);
// Not readable any more; nothing pending is fine.
void DrainWakeFd(int fd);
void CloseWakeFd(int fd);

class CWakeup {
public:
    CWakeup() : m_fd(OpenWakeFd()) {}
    ~CWakeup() { CloseWakeFd(m_fd); }
    CWakeup(const CWakeup&) = delete;
    CWakeup& operator=(const CWakeup&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }  // -1 when it could not be made
    void Signal() const { SignalWakeFd(m_fd); }
    void Drain() const { DrainWakeFd(m_fd); }

private:
    int m_fd;
};

}  // namespace platform
