// The one wait routine: its guard, its clamp, the wrapping clock, nested waits.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/core/sim_fixture.h"

namespace vrisk::testing {
namespace {

class WaitTest : public SimTest {};

// Zero, a negative count and the most negative int32 all mean no wait: the clock stays at 0,
// WaitBusy is never left set, and the message posted beforehand stays queued because no dispatch
// happens.
TEST_F(WaitTest, NothingToWaitForReturnsAtOnce) {
    desktop.Post([] {});
    for (const std::int32_t ms : {0, -5, INT32_MIN}) {
        WaitMs(ms);
        EXPECT_EQ(desktop.Now(), 0u) << ms;
        EXPECT_FALSE(WaitBusy);
        EXPECT_EQ(desktop.Queued(), 1u) << "nothing is dispatched either";
    }
}

// A wait counts as one blocking wait rather than a loop of polls, and the fine clock resolution it
// takes is given back, so the depth returns to 0.
TEST_F(WaitTest, WaitsTheRequestedTimeBlockingInsteadOfSpinning) {
    WaitMs(250);
    EXPECT_EQ(desktop.Now(), 250u);
    EXPECT_FALSE(WaitBusy);
    EXPECT_EQ(desktop.BlockingWaits(), 1u);
    EXPECT_EQ(desktop.PreciseTimingDepth(), 0);
}

// 20000 ms is cut to 10000; INT32_MAX is cut the same way, so the second wait moves the clock only
// from 10000 to 20000.
TEST_F(WaitTest, LongWaitsAreClampedToTenSeconds) {
    WaitMs(20000);
    EXPECT_EQ(desktop.Now(), 10000u);
    WaitMs(INT32_MAX);
    EXPECT_EQ(desktop.Now(), 20000u);
}

TEST_F(WaitTest, MessagesAreDispatchedWhenTheyArriveDuringTheWait) {
    std::vector<std::uint32_t> seen;
    bool busyInside = false;
    int depthInside = 0;
    // Messages are due at 10, 70, 70 and 300: a 100 ms wait dispatches the first three in time
    // order, both at 70 included, and leaves the one at 300 queued.
    for (std::uint32_t at : {10u, 70u, 70u, 300u})
        desktop.Post([&] {
            seen.push_back(desktop.Now());
            busyInside = WaitBusy;
            depthInside = desktop.PreciseTimingDepth();
        }, at);
    WaitMs(100);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{10, 70, 70}));
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(depthInside, 1);  // the fine clock resolution is held while waiting
    EXPECT_EQ(desktop.Now(), 100u);
    EXPECT_EQ(desktop.Queued(), 1u);
}

// The handler runs at 40 with WaitBusy set, so its 5000 ms wait and the keystroke pause both
// return at once and innerEnd stays 40.
TEST_F(WaitTest, AWaitStartedInsideAWaitReturnsAtOnce) {
    std::uint32_t innerStart = 0, innerEnd = 0;
    desktop.Post([&] {
        innerStart = desktop.Now();
        WaitMs(5000);
        KeystrokePause();
        innerEnd = desktop.Now();
    }, 40);
    WaitMs(100);
    EXPECT_EQ(innerStart, 40u);
    EXPECT_EQ(innerEnd, 40u);
    EXPECT_EQ(desktop.Now(), 100u);  // the outer wait still lasts its own time
    EXPECT_FALSE(WaitBusy);
}

// So that closing the window stops a run at once, not when its wait is over.
TEST_F(WaitTest, ClosingTheProgramEndsAWaitAtOnceAndNoneStartsAfterwards) {
    // ProgramClosing, set by the message due at 300, ends the 5000 ms wait there; afterwards
    // neither kind of wait moves the clock.
    desktop.Post([] { ProgramClosing = true; }, 300);
    WaitMs(5000);
    EXPECT_EQ(desktop.Now(), 300u);
    EXPECT_FALSE(WaitBusy);
    WaitMs(100);
    WaitMsEvenIfBusy(100);
    EXPECT_EQ(desktop.Now(), 300u);
}

// The inner wait blocks from 40 to 540, past the outer wait's end at 100, so the outer one returns
// with no second block of its own: two blocking waits in all.
TEST_F(WaitTest, AWaitThatMustNotBeSkippedBlocksEvenInsideAnother) {
    std::uint32_t innerEnd = 0;
    bool busyAfterInner = false;
    desktop.Post([&] {
        WaitMsEvenIfBusy(500);
        innerEnd = desktop.Now();
        busyAfterInner = WaitBusy;
    }, 40);
    WaitMs(100);
    EXPECT_EQ(innerEnd, 540u);
    EXPECT_EQ(desktop.BlockingWaits(), 2u) << "each wait blocked once: none spun";
    EXPECT_TRUE(busyAfterInner) << "the outer wait was still running";
    EXPECT_FALSE(WaitBusy);
    EXPECT_EQ(desktop.Now(), 540u);
}

// The thrown error ends up as one message box holding its text, and the wait still runs to 50.
TEST_F(WaitTest, AHandlerErrorIsReportedAndTheWaitGoesOn) {
    desktop.Post([] { throw std::runtime_error("handler failed"); }, 5);
    WaitMs(50);
    EXPECT_FALSE(WaitBusy);
    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes()[0].text, "handler failed");
    EXPECT_EQ(desktop.Now(), 50u);
}

// The start is 0xFFFFFF00; 999 ms later the clock has wrapped to 743, and the unsigned difference
// 999 is below 1000; one more millisecond makes it 1000, which counts as expired.
TEST_F(WaitTest, DeadlineExpiryTakesTheDifferenceOnTheWrappingClock) {
    desktop.Advance(0xFFFFFF00u);
    Deadline d;
    DeadlineStart(d, 1000);
    EXPECT_EQ(static_cast<std::uint32_t>(d.start), 0xFFFFFF00u);
    EXPECT_EQ(d.duration, 1000);
    desktop.Advance(999);  // past the wrap
    EXPECT_FALSE(DeadlineExpired(d));
    desktop.Advance(1);
    EXPECT_TRUE(DeadlineExpired(d));
}

class WaitAcrossTheWrapTest : public SimTest {
protected:
    // The clock starts 300 ms before it wraps.
    WaitAcrossTheWrapTest() : SimTest(0xFFFFFFFFu - 300u) {}
};

// A 1000 ms wait from 2^32-301 ends at 699 after the wrap, and the message due 500 ms after the
// start runs at 199.
TEST_F(WaitAcrossTheWrapTest, EndsAfterTheRequestedTime) {
    std::vector<std::uint32_t> seen;
    desktop.Post([&] { seen.push_back(desktop.Now()); }, 500);  // after the wrap
    WaitMs(1000);
    EXPECT_EQ(desktop.Now(), 699u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{199u}));
}

// The pause waits KeyDelay, and a delay of 20000 is clamped to 10000: 75 + 10000 = 10075.
TEST_F(WaitTest, KeystrokePauseWaitsTheKeyDelay) {
    KeyDelay = 75;
    KeystrokePause();
    EXPECT_EQ(desktop.Now(), 75u);
    KeyDelay = 20000;
    KeystrokePause();
    EXPECT_EQ(desktop.Now(), 10075u);
}

}  // namespace
}  // namespace vrisk::testing
