#include "host/posix/stoppable_sleep.h"

#include <thread>

#include "host/system.h"

namespace vrisk::host {

bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point deadline) {
    const auto slice = std::chrono::milliseconds(kStopCheckMs);
    for (;;) {
        if (StopWanted()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_until(deadline - now > slice ? now + slice : deadline);
    }
}

bool SleepUnlessStopped(std::chrono::steady_clock::duration duration) {
    return SleepUntilUnlessStopped(std::chrono::steady_clock::now() + duration);
}

}  // namespace vrisk::host
