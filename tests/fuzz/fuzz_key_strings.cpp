// Fuzzes the key string language on the simulated desktop: any bytes as a key
// string, on either layout, with any pause, and a stop at some key. However
// the string ends, no key stays down and nothing goes down after the stop.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/errors.h"
#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "keys/sendkeys.h"
#include "support/wait.h"
#include "tests/fuzz/fuzz_invariants.h"

namespace {

using namespace vrisk;

// Stops the keys at the n-th press, and in any case before the run gets long.
class StopAt final : public KeyWatch {
public:
    explicit StopAt(std::size_t press) : press_(press) {}
    void BeforeKeyEvent() override {
        if (stopped_) fuzz::Violated("a key went down after the keys were stopped");
        if (++presses_ >= press_) {
            stopped_ = true;
            throw KeysStopped(KeysStopped::Reason::Closing, "stopped");
        }
    }
    bool BeforeBox(const std::string&) override { return boxes_; }
    void AfterBox() override {}
    bool boxes_ = true;

private:
    std::size_t press_;
    std::size_t presses_ = 0;
    bool stopped_ = false;
};

constexpr std::size_t kLongestRun = 20000;  // key presses

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    sim::SimDesktop desktop(0xFFFFF000u);  // close to the clock's wrap
    sim::SimApplication app(desktop);
    host::SetSystem(&desktop);
    host::SetApplication(&app);
    const std::uint8_t options = data[0];
    desktop.SetLayout((options & 1) ? sim::Layout::De : sim::Layout::Us);
    desktop.SetUnicodeEventsForAscii((options & 2) != 0);
    if (options & 4) desktop.SetKeyRepeatDelay(500);
    FixCase = (options & 8) == 0;
    KeyDelay = static_cast<std::int32_t>(data[1] % 4) * 50 - 50;  // -50, 0, 50, 100
    WaitBusy = false;
    const std::size_t stopAt = data[2] == 0 ? kLongestRun : data[2];
    StopAt watch(stopAt);
    watch.boxes_ = (options & 16) == 0;
    const std::string keys(reinterpret_cast<const char*>(data + 3), size - 3);

    try {
        SendKeys(keys, (options & 32) == 0, &watch);
    } catch (const KeysStopped&) {
    } catch (const host::Error&) {  // a repeat count that is no count
    }

    fuzz::NoKeyLeftDown(desktop);
    if (desktop.KeyStringOpen()) fuzz::Violated("the key string was left prepared");
    if (WaitBusy) fuzz::Violated("WaitBusy was left set");
    host::SetApplication(nullptr);
    host::SetSystem(nullptr);
    return 0;
}
