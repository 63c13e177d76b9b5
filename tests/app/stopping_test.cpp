// A run can be stopped: closing the window, or a close message sent to it while
// it is hidden, stops the keys at the next event and a wait at once, with no
// key left down, and the program ends with status 1.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"
#include "tests/sim_trace.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

class Stopping : public testing::AppTest {
protected:
    Stopping() { CreateWindowOnly(); }
};

TEST_F(Stopping, ClosingTheWindowStopsTheKeysAtTheNextEventWithNoKeyLeftDown) {
    AddTarget("Target");
    Form().UserClose(250);  // in the pause after "A" went up

    SendIt("aTarget k+abcdef ow7");

    EXPECT_EQ(Trace(), "Shift+ A+ A- Shift-");
    EXPECT_EQ(desktop.Now(), 250u) << "nothing waits once the window is closing";
    EXPECT_TRUE(Form().Closed());
    EXPECT_NE(KeyDelay, 7) << "the run goes no further";
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(Stopping, AClosingDuringABoxSendsNothingMore) {
    AddTarget("Target");
    app.SetBoxAnswerTime(1000);
    app.onMessageBox = [&](const sim::BoxRecord&) { Form().UserClose(100); };

    SendIt("aTarget k^(a{nosuch}b)");

    EXPECT_EQ(Trace(), "Control+ A+ A- Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\")");
    EXPECT_TRUE(Form().Closed());
    EXPECT_TRUE(ErrorSeen);
}

// The box has no owner, so the user may start another run while it waits: its
// keys must not come out as Control+X, Control+Y.
TEST_F(Stopping, ARunStartedWhileABoxWaitsGetsNoModifierOfTheFirst) {
    AddTarget("Target");
    app.SetBoxAnswerTime(1000);
    app.onMessageBox = [&](const sim::BoxRecord&) {
        Form().Commands().SetText("aTarget kxy");
        Form().ClickSendIt(100);
    };

    SendIt("aTarget k^(a{NOSUCH}b)");

    EXPECT_EQ(Trace(), "Control+ A+ A- Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\") "
                       "X+ X- Y+ Y- Control+ B+ B- Control-");
}

class StoppingTheProgram : public testing::AppTest {};

// What a task killer sends: WM_CLOSE to the hidden window of a "go" run.
TEST_F(StoppingTheProgram, ACloseMessageToTheHiddenWindowEndsAGoRunWithinItsWait) {
    AddTarget("Target");
    desktop.Post([&] { Form().PostClose(); }, 1000);

    EXPECT_EQ(RunProgramWith("go aTarget w5000 kab"), 8);

    EXPECT_EQ(desktop.Now(), 1000u);
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_FALSE(Form().Visible()) << "a stopped run does not show the window";
}

// Every way a run is stopped, at ow0 too, where no pause ever dispatches a
// message: the look before each key press takes it.
enum class StopBy { CloseMessage, Signal };

class AStop : public testing::AppTest, public ::testing::WithParamInterface<StopBy> {};

TEST_P(AStop, IsSeenBeforeTheNextKeyPressAtAnySpeed) {
    AddTarget("Target");
    std::size_t events = 0;
    desktop.onKeyEvent = [&](const sim::KeyEvent&) {
        if (++events != 50) return;
        if (GetParam() == StopBy::CloseMessage)
            Form().PostClose();
        else
            app.RaiseSignal();
    };

    EXPECT_EQ(RunProgramWith("go aTarget ow0 \"k+{a 30000}\""), 8);

    const auto& keys = desktop.KeyEvents();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_LE(keys.size(), 52u) << "the keys go on after the stop";
    EXPECT_EQ(testing::KeyEventName(keys.back()), "Shift-") << "Shift is let go last";
    EXPECT_EQ(keys[keys.size() - 2].flags & host::kKeyEventUp, host::kKeyEventUp) << "the last A is let go";
    EXPECT_TRUE(Form().Closed());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AStop, ::testing::Values(StopBy::CloseMessage, StopBy::Signal),
                         [](const ::testing::TestParamInfo<StopBy>& kind) {
                             return kind.param == StopBy::CloseMessage ? "CloseMessage" : "Signal";
                         });

TEST_F(Stopping, ClosingTheWindowStopsAnOw0RunAndANestedOneAtTheirNextKey) {
    AddTarget("Target");
    desktop.Post([&] { Form().Commands().SetText("aTarget ow0 \"k{b 1000}\""); }, 500);
    Form().ClickSendIt(500);
    std::size_t nested = 0;
    desktop.onKeyEvent = [&](const sim::KeyEvent& e) {
        if (e.vk == 'B' && ++nested == 20) Form().UserClose();
    };

    SendIt("w2000");

    EXPECT_EQ(nested, 20u) << "nothing after the stop; " << Trace();
    EXPECT_EQ(desktop.Now(), 500u) << "the outer run's wait ends with it";
    EXPECT_TRUE(Form().Closed());
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(Stopping, AStopDuringTheWaitForTheFocusEndsItAtOnce) {
    AddTarget("Target", sim::FocusBehaviour::Delayed, 800);
    desktop.Post([&] { Form().PostClose(); }, 300);

    SendIt("aTarget kab");

    EXPECT_EQ(desktop.Now(), 300u);
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_TRUE(Form().Closed());
}

// A box nobody answers must not keep a stopped program alive.
TEST_F(StoppingTheProgram, AStopClosesAShowingBoxAndTheProgramEnds) {
    AddTarget("Target");
    app.SetBoxAnswerTime(60000);
    std::uint32_t shown = 0;
    app.onMessageBox = [&](const sim::BoxRecord& box) {
        shown = box.time;
        app.RaiseSignal(100);
    };

    EXPECT_EQ(RunProgramWith("go aTarget \"k+{nosuch}x\""), 2);

    EXPECT_EQ(desktop.Now(), shown + 100) << "the box went with the stop";
    EXPECT_EQ(Trace(), "Shift+ Shift- box:Invalid Key Name in StringToVKey(\"NOSUCH\")")
        << "nothing is pressed again after the box";
    EXPECT_TRUE(Form().Closed());
}

TEST_F(StoppingTheProgram, ACloseMessageDuringTheErrorBoxEndsTheProgram) {
    app.onBox = [&](const sim::ToolkitBox&) { Form().PostClose(); };

    EXPECT_EQ(RunProgramWith("go a!nosuch w5000"), 3);

    EXPECT_EQ(ErrorDialogs(), (Lines{"vrisk:couldn't AppActivateContains(nosuch)"}));
    EXPECT_TRUE(Form().Closed());
    EXPECT_EQ(desktop.Now(), 0u);
}

// A key held by {NAME DOWN} is let go too, however far the string got.
TEST_F(StoppingTheProgram, ACloseMessageLetsGoOfAKeyHeldDown) {
    AddTarget("Target");
    desktop.Post([&] { Form().PostClose(); }, 250);

    EXPECT_EQ(RunProgramWith("go aTarget \"k{LWIN DOWN}abcdef{LWIN UP}\""), 8);

    EXPECT_EQ(Trace(), "0x5B+x A+ A- 0x5B-x");
    EXPECT_EQ(desktop.Now(), 250u) << "nothing waits once the program is stopping";
}

TEST_F(StoppingTheProgram, ACloseWhenNoRunIsGoingIsNoError) {
    desktop.Post([&] { Form().UserClose(); }, 1000);
    EXPECT_EQ(RunProgramWith("aTarget kab"), 0);
}

}  // namespace
}  // namespace vrisk
