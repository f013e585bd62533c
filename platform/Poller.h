#pragma once
// Readiness of many descriptors on one thread (the rack's loop): each watched descriptor carries
// a key of the caller's that comes back with its events.
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class CPoller {
public:
    enum : std::uint32_t {
        kReadable = 1,
        kWritable = 2,
        kHangup = 4,  // an error or the peer's hang-up; reported whether asked for or not
    };
    struct Event {
        std::uint64_t key = 0;
        std::uint32_t events = 0;
    };

    CPoller();
    ~CPoller();
    CPoller(const CPoller&) = delete;
    CPoller& operator=(const CPoller&) = delete;

    bool Valid() const;
    bool Add(int fd, std::uint32_t events, std::uint64_t key);
    // Watches fd for events (added when not watched yet); no events: not watched any more.
    void Watch(int fd, std::uint32_t events, std::uint64_t key);
    void Remove(int fd);
    // Fills events with what is ready, up to its size; 0 after timeoutMs (-1: no limit) or an
    // interruption, -1 when the wait itself failed.
    int Wait(std::vector<Event>& events, int timeoutMs);

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}  // namespace platform
