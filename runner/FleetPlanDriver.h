#pragma once
// Runs a CPlanRun per device of a rack, every device at once, on the calling thread: one epoll
// loop holds each device's long connection (a non-blocking socket, its writes bounded by a
// deadline), the short exchanges as transfers of one libcurl multi handle, and the waits as
// timers. Nothing in the loop waits on one device: a name that is not an address literal is
// looked up off the loop, and a silent device only runs into its own limits.
//
// Pictures of smart events are saved on the loop, into the device's folder, as they arrive:
// simple, and a disk that stalls holds every device for that write (said in docs/cli.md).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runner/PlanRun.h"

namespace runner {

struct FleetPlanDevice {
    DeviceSettings settings;
    std::string folder;       // its ApiLog.txt and pictures
    CPlanRun* run = nullptr;  // outlives the driver's Run
};

class CFleetPlanDriver {
public:
    // stopFd: readable once every run should stop (CStopSignals::Fd()), or -1.
    CFleetPlanDriver(std::vector<FleetPlanDevice> devices, int stopFd = -1);
    ~CFleetPlanDriver();
    CFleetPlanDriver(const CFleetPlanDriver&) = delete;
    CFleetPlanDriver& operator=(const CFleetPlanDriver&) = delete;

    // Until every run is finished. False when the loop itself could not be set up (then no run
    // was started).
    bool Run();
    // Pictures or log bytes of a device that could not be kept (its status turns 9 with any).
    std::size_t NotKeptCount(std::size_t device) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace runner
