#pragma once
// Sleeps inside a back end that a stop cuts short.

#include <chrono>

namespace vrisk::host {

// Sleeps `duration`, looking at StopWanted every few milliseconds; false when
// a stop cut it short.
bool SleepUnlessStopped(std::chrono::steady_clock::duration duration);

// The same, until `deadline`.
bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point deadline);

}  // namespace vrisk::host
