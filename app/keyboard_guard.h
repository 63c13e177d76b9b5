#pragma once
// Activation can fail silently, and keys go to whichever window has the focus.
// Before a "k" item types, and before each of its key events, this checks that
// the focus really is with the target's program.

#include <cstdint>
#include <string>

#include "host/types.h"
#include "keys/sendkeys.h"

namespace vrisk {

// The guard is on at start; "og-" turns it off (for a user who sends Alt+Tab
// on purpose), "og+" on again.
extern bool FocusGuard;

// Waits, dispatching messages and looking again every few milliseconds, until
// the foreground window belongs to the process of `target` (so a dialog it
// opens on another thread counts), for at most `limitMs`. True when it does;
// false when it never did, the target has gone or the program is closing.
// Independent of WaitBusy, so it holds inside a nested run too.
bool WaitForTargetFocus(WindowId target, std::uint32_t limitMs = 1000);

class TForm1;

// What a "k" item gives SendKeys: every key event is stopped once the program
// is being stopped, and, with the guard on, once the focus has left the
// target's program. With boxes off a "SendKeys" box's text goes to the log;
// after a box the target is brought back to the front. Every box counts as
// an error of the run.
class TargetWatch final : public KeyWatch {
public:
    TargetWatch(TForm1& form, std::string targetName, WindowId target, bool guarded);
    void BeforeKeyEvent() override;
    bool BeforeBox(const std::string& text) override;
    void AfterBox() override;

private:
    TForm1& form_;
    std::string targetName_;
    std::uint32_t process_ = 0;
    bool guarded_;
    // The last foreground window found to be the target's: while it stays in
    // front, one call per key event is all the check costs.
    WindowId lastChecked_ = 0;
};

}  // namespace vrisk
