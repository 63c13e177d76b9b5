#pragma once
// The one wait routine every pause goes through, and the per-key pause.

#include <cstdint>

namespace vrisk {

// Duration and start (a timeGetTime reading) of a timed wait.
struct Deadline {
    std::int32_t duration = 0;
    std::int32_t start = 0;
};

// True exactly while a WaitMs is running; a wait started then returns at once.
extern bool WaitBusy;

// Pause after every key event, in milliseconds; 100 at start, set by "ow" items.
extern std::int32_t KeyDelay;

// Starts `deadline` now, lasting `ms` (ms >= 1).
void DeadlineStart(Deadline& deadline, std::int32_t ms);

// Whether at least `duration` ms have passed since the start; the difference is
// taken on the wrapping 32-bit clock.
bool DeadlineExpired(const Deadline& deadline);

// Waits `ms` milliseconds (at most 10000; nothing for ms < 1) while dispatching
// every message, blocking in the host between passes. Returns at once when
// another wait is already running. Measured on the host's precise clock.
void WaitMs(std::int32_t ms);

// The same wait, counted from `sinceUs` on the precise clock rather than from
// now: what the work done since then took comes off the wait.
void WaitMsSince(std::uint64_t sinceUs, std::int32_t ms);

// The same wait, until `endUs` on the precise clock (at most ten seconds
// from now); false when it did not wait (another wait is running, the time
// is past, or the program is being stopped).
bool WaitUntilUs(std::uint64_t endUs);

// The same wait even inside another one (WaitBusy set): for a wait that must
// not be skipped, such as a tick of a "z" item in a nested run.
void WaitMsEvenIfBusy(std::int32_t ms);

// WaitMs(KeyDelay).
void KeystrokePause();

// The pause after a key event that went out at `sentUs` (precise clock): the
// next event follows it by KeyDelay, whatever sending it took.
void KeystrokePauseSince(std::uint64_t sentUs);

}  // namespace vrisk
