#include "support/wait.h"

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

// Dispatches every message until `ms` have passed or the program is closing,
// blocking in the host between passes.
void DispatchFor(std::int32_t ms) {
    if (ms > kLongestWaitMs) ms = kLongestWaitMs;
    Deadline deadline;
    DeadlineStart(deadline, ms);
    while (!DeadlineExpired(deadline) && !ProgramClosing) {
        host::application().ProcessMessages();
        if (DeadlineExpired(deadline) || ProgramClosing) break;
        // Sleep until a message comes or the time is up, instead of spinning.
        const auto elapsed = static_cast<std::int32_t>(ElapsedSince(deadline.start));
        const std::int32_t left = deadline.duration - (elapsed < 0 ? 0 : elapsed);
        host::application().WaitForMessageOrTimeout(static_cast<std::uint32_t>(left > 0 ? left : 1));
    }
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

void WaitMs(std::int32_t ms) {
    if (WaitBusy || ms < 1 || !RunMayGoOn()) return;
    BusyGuard busy;
    DispatchFor(ms);
}

void WaitMsEvenIfBusy(std::int32_t ms) {
    if (ms < 1 || !RunMayGoOn()) return;
    BusyGuard busy;
    DispatchFor(ms);
}

void KeystrokePause() { WaitMs(KeyDelay); }

}  // namespace vrisk
