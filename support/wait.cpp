#include "support/wait.h"

#include <algorithm>

#include "host/system.h"
#include "host/toolkit.h"
#include "support/run_control.h"

namespace vrisk {

bool WaitBusy = false;
std::int32_t KeyDelay = 100;

namespace {
constexpr std::int32_t kLongestWaitMs = 10000;

// Elapsed time on the wrapping clock, in unsigned arithmetic so the wrap is defined.
std::uint32_t ElapsedSince(std::int32_t start) {
    return host::system().timeGetTime() - static_cast<std::uint32_t>(start);
}

// Sets WaitBusy for the wait, puts it back and restores the clock resolution
// however the wait is left: a message handler may throw through ProcessMessages.
class BusyGuard {
public:
    BusyGuard() : was_(WaitBusy) {
        WaitBusy = true;
        host::system().timeBeginPeriod(1);
    }
    ~BusyGuard() {
        host::system().timeEndPeriod(1);
        WaitBusy = was_;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool was_;
};

// Dispatches every message until the precise clock reaches `endUs` or the
// program is closing, blocking in the host between passes.
void DispatchUntil(std::uint64_t endUs) {
    host::System& sys = host::system();
    for (;;) {
        if (ProgramClosing || sys.PreciseTimeUs() >= endUs) return;
        host::application().ProcessMessages();
        if (ProgramClosing) return;
        const std::uint64_t now = sys.PreciseTimeUs();
        if (now >= endUs) return;
        // Sleep until a message comes or the time is up, instead of spinning.
        host::application().WaitForMessageOrTimeout(endUs - now);
    }
}

// The end of a wait of `ms` (at most ten seconds) counted from `sinceUs`.
std::uint64_t EndOfWait(std::uint64_t sinceUs, std::int32_t ms) {
    return sinceUs + static_cast<std::uint64_t>(ms > kLongestWaitMs ? kLongestWaitMs : ms) * 1000u;
}
}  // namespace

void DeadlineStart(Deadline& deadline, std::int32_t ms) {
    deadline.start = static_cast<std::int32_t>(host::system().timeGetTime());
    deadline.duration = ms;
}

bool DeadlineExpired(const Deadline& deadline) {
    // The signed view of the unsigned difference: a reading "before" the start
    // counts as not yet expired, as a signed subtraction would have it.
    const auto elapsed = static_cast<std::int32_t>(ElapsedSince(deadline.start));
    return elapsed >= deadline.duration;
}

void WaitMsSince(std::uint64_t sinceUs, std::int32_t ms) {
    if (WaitBusy || ms < 1 || !RunMayGoOn()) return;
    BusyGuard busy;
    DispatchUntil(EndOfWait(sinceUs, ms));
}

bool WaitUntilUs(std::uint64_t endUs) {
    const std::uint64_t now = host::system().PreciseTimeUs();
    if (WaitBusy || endUs <= now || !RunMayGoOn()) return false;
    BusyGuard busy;
    DispatchUntil(std::min(endUs, now + std::uint64_t{kLongestWaitMs} * 1000u));
    return true;
}

void WaitMs(std::int32_t ms) { WaitMsSince(host::system().PreciseTimeUs(), ms); }

void WaitMsEvenIfBusy(std::int32_t ms) {
    if (ms < 1 || !RunMayGoOn()) return;
    BusyGuard busy;
    DispatchUntil(EndOfWait(host::system().PreciseTimeUs(), ms));
}

void KeystrokePause() { WaitMs(KeyDelay); }

void KeystrokePauseSince(std::uint64_t sentUs) { WaitMsSince(sentUs, KeyDelay); }

}  // namespace vrisk
