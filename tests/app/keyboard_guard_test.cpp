// Keys are sent only once the focus is with the target.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using sim::ActivationKind;
using sim::FocusBehaviour;
using Lines = std::vector<std::string>;

class KeyboardGuard : public testing::AppTest {
protected:
    KeyboardGuard() { CreateWindowOnly(); }

    WindowId AddTarget(const std::string& title, FocusBehaviour focus, std::uint32_t delayMs = 0,
                       std::uint32_t thread = 0) {
        sim::WindowSetup window;
        window.title = title;
        window.focus = focus;
        window.focusDelayMs = delayMs;
        window.thread = thread;
        return desktop.AddWindow(window);
    }
};

TEST_F(KeyboardGuard, ATargetSlowToTakeTheFocusStillGetsEveryKey) {
    const WindowId slow = AddTarget("Slow", FocusBehaviour::Delayed, 700);

    SendIt("aSlow kab");

    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    const std::uint32_t activated = ActivationTimes(ActivationKind::SetForeground, slow).at(0);
    EXPECT_GE(desktop.KeyEvents()[0].time - activated, 700u) << "a key went out before the focus came";
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
}

TEST_F(KeyboardGuard, ATargetThatNeverComesToTheFrontGetsNoKeyAndTheRunFails) {
    AddTarget("Stubborn", FocusBehaviour::Never);

    SendIt("aStubborn kab ow7");

    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains(Stubborn)"});
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "aStubborn", "kab  ERROR:couldn't AppActivateContains(Stubborn)",
                               "(vrisksend done)"}));
    EXPECT_NE(KeyDelay, 7) << "the run ends at the failed k";
    EXPECT_EQ(desktop.Now(), 1000u) << "the guard gives up after one second";
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(KeyboardGuard, WithQuietFailANeverFocusedTargetEndsTheProgramLikeAFailedActivation) {
    AddTarget("Stubborn", FocusBehaviour::Never);

    SendIt("a?Stubborn kab");

    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_EQ(LastLogLine(), "kab  ERROR:couldn't AppActivateContains(Stubborn)");
    EXPECT_TRUE(StopRequested);
    EXPECT_TRUE(Form().Closed());
}

TEST_F(KeyboardGuard, AnOwnedDialogInFrontCountsAndMessagesArePumpedWhileGuarding) {
    AddTarget("Editor", FocusBehaviour::Never, 0, 77);
    const WindowId dialog = AddTarget("Save As", FocusBehaviour::Immediate, 0, 77);
    desktop.Post([&] { desktop.SetForegroundWindow(dialog); }, 300);

    SendIt("aEditor kab");

    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    EXPECT_EQ(desktop.KeyEvents()[0].time, 300u);
    EXPECT_TRUE(app.Boxes().empty());
}

TEST_F(KeyboardGuard, HoldsInsideANestedRunWhereWaitsAreSkipped) {
    AddWindow("Outer");
    const WindowId slow = AddTarget("Slow", FocusBehaviour::Delayed, 700);
    desktop.Post([&] { Form().Commands().SetText("aSlow kab"); }, 500);
    Form().ClickSendIt(500);

    SendIt("aOuter w3000");

    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    const std::uint32_t activated = ActivationTimes(ActivationKind::SetForeground, slow).at(0);
    EXPECT_EQ(activated, 500u);
    EXPECT_GE(desktop.KeyEvents()[0].time, 1200u) << "a key went out before the focus came";
    EXPECT_TRUE(app.Boxes().empty());
}

TEST_F(KeyboardGuard, ZTicksKeepThePlainActivation) {
    const WindowId stubborn = AddTarget("Stubborn", FocusBehaviour::Never);

    ArmBackstop();
    SendIt("aStubborn z2");
    ASSERT_FALSE(BackstopFired()) << "z2 did not stop after four ticks";

    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, stubborn),
              (std::vector<std::uint32_t>{500, 1000, 1500, 2000}));
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
}

}  // namespace
}  // namespace vrisk
