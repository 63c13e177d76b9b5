// A run can be stopped: closing the window, or a close message sent to it while
// it is hidden, stops the keys at the next event and a wait at once, with no
// key left down, and the program ends with status 1.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"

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

    EXPECT_EQ(RunProgramWith("go aTarget w5000 kab"), 1);

    EXPECT_EQ(desktop.Now(), 1000u);
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_FALSE(Form().Visible()) << "a stopped run does not show the window";
}

// A key held by {NAME DOWN} is let go too, however far the string got.
TEST_F(StoppingTheProgram, ACloseMessageLetsGoOfAKeyHeldDown) {
    AddTarget("Target");
    desktop.Post([&] { Form().PostClose(); }, 250);

    EXPECT_EQ(RunProgramWith("go aTarget \"k{LWIN DOWN}abcdef{LWIN UP}\""), 1);

    EXPECT_EQ(Trace(), "0x5B+x A+ A- 0x5B-x");
    EXPECT_EQ(desktop.Now(), 250u) << "nothing waits once the program is stopping";
}

TEST_F(StoppingTheProgram, ACloseWhenNoRunIsGoingIsNoError) {
    desktop.Post([&] { Form().UserClose(); }, 1000);
    EXPECT_EQ(RunProgramWith("aTarget kab"), 0);
}

}  // namespace
}  // namespace vrisk
