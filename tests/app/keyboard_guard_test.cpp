// Keys are sent only once the focus is with the target.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "app/keyboard_guard.h"
#include "host/system.h"
#include "keys/sendkeys.h"
#include "support/wait.h"
#include "tests/sim_trace.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using sim::ActivationKind;
using sim::FocusBehaviour;
using Lines = std::vector<std::string>;

// Each test starts with only the program's own window; the targets each test needs are then added
// with AddTarget.
class KeyboardGuard : public testing::AppTest {
protected:
    KeyboardGuard() { CreateWindowOnly(); }
};

TEST_F(KeyboardGuard, ATargetSlowToTakeTheFocusStillGetsEveryKey) {
    // The target takes the focus 700 ms after it is asked for it, so no key may leave earlier than
    // 700 ms after the SetForeground activation.
    const WindowId slow = AddTarget("Slow", FocusBehaviour::Delayed, 700);

    SendIt("aSlow kab");

    // "kab" gives four events, a down and an up for each of the two letters.
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    const std::uint32_t activated = ActivationTimes(ActivationKind::SetForeground, slow).at(0);
    EXPECT_GE(desktop.KeyEvents()[0].time - activated, 700u) << "a key went out before the focus came";
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
}

// The guard waits for the focus, gives up after one second of desktop time, fails the k item and
// ends the run, so the final "ow7" never sets KeyDelay.
TEST_F(KeyboardGuard, ATargetThatNeverComesToTheFrontGetsNoKeyAndTheRunFails) {
    AddTarget("Stubborn", FocusBehaviour::Never);

    SendIt("aStubborn kab ow7");

    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains(Stubborn)"});
    // The error lands on the k line, not on the a line: the activation that fails happens at k.
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "aStubborn", "kab  ERROR:couldn't AppActivateContains(Stubborn)",
                               "(vrisksend done)"}));
    EXPECT_NE(KeyDelay, 7) << "the run ends at the failed k";
    EXPECT_EQ(desktop.Now(), 1000u) << "the guard gives up after one second";
    EXPECT_TRUE(ErrorSeen);
}

// With "a?" the failure shows no box; it is logged on the k line, a stop is requested and the
// window closes.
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
    // The editor itself never comes to the front, but at 300 ms the dialog sharing its 77 does.
    // The first key leaves exactly then, so the guard accepted the dialog and kept dispatching
    // posted messages while it waited.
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
    // At 500 ms, while the outer run waits out its w3000, the command text is changed and "&Send
    // It" is clicked, starting a nested run of "aSlow kab".
    desktop.Post([&] { Form().Commands().SetText("aSlow kab"); }, 500);
    Form().ClickSendIt(500);

    SendIt("aOuter w3000");

    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    const std::uint32_t activated = ActivationTimes(ActivationKind::SetForeground, slow).at(0);
    EXPECT_EQ(activated, 500u);
    // Activated at 500 ms with a 700 ms focus delay, the first key can go out at 1200 ms at the
    // earliest, even though waits are skipped inside the nested run.
    EXPECT_GE(desktop.KeyEvents()[0].time, 1200u) << "a key went out before the focus came";
    EXPECT_TRUE(app.Boxes().empty());
}

// z ticks every 500 ms and z2 allows two seconds, so there are four plain activations at 500,
// 1000, 1500 and 2000. None of them fails the run, although this target never takes the focus.
TEST_F(KeyboardGuard, ZTicksKeepThePlainActivation) {
    const WindowId stubborn = AddTarget("Stubborn", FocusBehaviour::Never);

    // The backstop catches a wait that would otherwise never end; BackstopFired tells the test it
    // did.
    ArmBackstop();
    SendIt("aStubborn z2");
    ASSERT_FALSE(BackstopFired()) << "z2 did not stop after four ticks";

    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, stubborn),
              (std::vector<std::uint32_t>{500, 1000, 1500, 2000}));
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
}

TEST_F(KeyboardGuard, TheFirstWaitLooksAgainEveryTenMilliseconds) {
    // The target takes the focus 15 ms after being asked. With ow0 adding no pause, the guard's
    // first look at 10 ms fails and its next at 20 ms succeeds, so the first key lands 15 to 20 ms
    // after the activation.
    const WindowId late = AddTarget("Late", FocusBehaviour::Delayed, 15);

    SendIt("aLate ow0 kab");

    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    const std::uint32_t activated = ActivationTimes(ActivationKind::SetForeground, late).at(0);
    EXPECT_LE(desktop.KeyEvents()[0].time - activated, 20u) << "a target a little late costs no more";
    EXPECT_GE(desktop.KeyEvents()[0].time - activated, 15u);
}

// --- the guard before every key event ---

// Nothing is pressed while another window has the focus; the keys the stopped
// call still held are let go, whichever window that reaches.
void ExpectNothingPressedAt(const sim::SimDesktop& desktop, WindowId window) {
    // Only a key up may reach the bystander: the releases of keys still held when the call stopped
    // go wherever the focus is.
    for (const sim::KeyEvent& e : desktop.KeyEvents())
        EXPECT_TRUE(e.focus != window || (e.flags & host::kKeyEventUp) != 0)
            << testing::KeyEventName(e) << " was pressed at the window in front";
}

TEST_F(KeyboardGuard, KeysStopWhenTheTargetClosesInsteadOfGoingToTheWindowBehindIt) {
    const WindowId bystander = AddTarget("Bystander");
    const WindowId target = AddTarget("Target");
    // From here on, Alt+F4 sent to the target closes it and the focus passes to the bystander.
    CloseOnAltF4(target, bystander);

    SendIt("aTarget k%{F4}abc ow7");

    // In the trace "+" is a key down and "-" a key up. Alt and F4 are released, and "abc" never
    // goes out, because the guard sees the focus gone before the next key.
    EXPECT_EQ(Trace(), "Alt+ F4+ F4- Alt-");
    ExpectNothingPressedAt(desktop, bystander);
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:keys stopped: Target lost the focus"});
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "aTarget", "k%{F4}abc  ERROR:keys stopped: Target lost the focus",
                               "(vrisksend done)"}));
    // The failed k ends the run, so the trailing ow7 never runs.
    EXPECT_NE(KeyDelay, 7) << "the run ends at the item";
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(KeyboardGuard, AClickElsewhereStopsTheRestOfTheKeys) {
    const WindowId bystander = AddTarget("Bystander");
    AddTarget("Target");
    // The bystander takes the focus at 1050 ms, partway through the hundred events of fifty Tabs.
    desktop.Post([&] { desktop.SetForeground(bystander); }, 1050);

    // The quotes keep "k{TAB 50}" one item; the d makes even this quiet failure show its box.
    SendIt("a?Target d \"k{TAB 50}\"");

    EXPECT_LT(desktop.KeyEvents().size(), 100u);
    ExpectNothingPressedAt(desktop, bystander);
    // The last four characters of the trace show that the Tab held when the keys stopped went up.
    EXPECT_EQ(Trace().substr(Trace().size() - 4), "Tab-") << "the last Tab went up";
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:keys stopped: Target lost the focus"})
        << "with d the quiet failure still shows its box";
}

TEST_F(KeyboardGuard, WithQuietFailALostFocusOnlyLogsAndEndsTheProgram) {
    const WindowId bystander = AddTarget("Bystander");
    AddTarget("Target");
    // The focus moves at 150 ms, after the A has gone down and up but before the B.
    desktop.Post([&] { desktop.SetForeground(bystander); }, 150);

    SendIt("a?Target kabc ow7");

    EXPECT_EQ(Trace(), "A+ A-");
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_EQ(LastLogLine(), "kabc  ERROR:keys stopped: Target lost the focus");
    EXPECT_TRUE(StopRequested);
    EXPECT_TRUE(Form().Closed());
}

// A dialog the target opens on a thread of its own belongs to the same process.
TEST_F(KeyboardGuard, ADialogOfTheTargetsProcessCountsAsTheTarget) {
    // The editor and the dialog have different numbers (21 and 22) but share 77. When the dialog
    // takes the front at 150 ms, all three letters still go out with no error.
    AddTarget("Editor", FocusBehaviour::Immediate, 0, 21, 77);
    const WindowId dialog = AddTarget("Save As", FocusBehaviour::Immediate, 0, 22, 77);
    desktop.Post([&] { desktop.SetForeground(dialog); }, 150);

    SendIt("aEditor kabc");

    EXPECT_EQ(Trace(), "A+ A- B+ B- C+ C-");
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
}

// The unknown key name raises a SendKeys box; while it is up, the simulated user clicks the
// bystander.
TEST_F(KeyboardGuard, AfterABoxTheTargetIsBroughtBackAndTheKeysGoOn) {
    const WindowId bystander = AddTarget("Bystander");
    const WindowId target = AddTarget("Target");
    // The user clicks elsewhere while the box waits.
    app.onMessageBox = [&](const sim::BoxRecord&) { desktop.SetForeground(bystander); };

    SendIt("aTarget k+{nosuch}a");

    // Shift is let go before the box and pressed again for the A. The target was activated a
    // second time after the box, so nothing went down at the bystander.
    EXPECT_EQ(Trace(), "Shift+ Shift- box:Invalid Key Name in StringToVKey(\"NOSUCH\") Shift+ A+ A- Shift-");
    ExpectNothingPressedAt(desktop, bystander);
    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, target).size(), 2u);
    EXPECT_TRUE(ErrorDialogs().empty());
    EXPECT_TRUE(ErrorSeen) << "a box of the key language counts as an error";
}

TEST_F(KeyboardGuard, ATargetGoneDuringABoxStopsTheKeys) {
    const WindowId target = AddTarget("Target");
    // Removing the target while the box is up leaves nothing to bring back after it.
    app.onMessageBox = [&](const sim::BoxRecord&) { desktop.RemoveWindow(target); };

    SendIt("aTarget k^{nosuch}a");

    // The trace stops at the box: the A after it is never sent, and the run fails with the
    // keys-stopped error.
    EXPECT_EQ(Trace(), "Control+ Control- box:Invalid Key Name in StringToVKey(\"NOSUCH\")");
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:keys stopped: Target lost the focus"});
}

// For a user who sends Alt+Tab on purpose: no wait for the focus, no check between keys.
TEST_F(KeyboardGuard, WithTheGuardOffKeysGoWhereverTheFocusIs) {
    const WindowId bystander = AddTarget("Bystander");
    const WindowId target = AddTarget("Target");
    AddTarget("Stubborn", FocusBehaviour::Never);
    CloseOnAltF4(target, bystander);

    // With og- there is no wait for the focus and no check between keys. Alt+F4 closes the target,
    // "ab" goes to the bystander and "c" goes wherever the focus is, although Stubborn never takes
    // it.
    SendIt("og- aTarget k%{F4}ab aStubborn kc og+");

    EXPECT_EQ(Trace(), "Alt+ F4+ F4- Alt- A+ A- B+ B- C+ C-");
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_FALSE(ErrorSeen);
    EXPECT_TRUE(FocusGuard) << "og+ turns it on again";
}

// An empty name finds no window, so it cannot pick some untitled one.
TEST_F(KeyboardGuard, AnEmptyTargetNameActivatesNothing) {
    // An untitled window exists. "a!" with an empty name and a "kabc" with no target name must
    // both fail without activating it.
    AddTarget("");
    for (const char* commands : {"a!", "kabc"}) {
        SCOPED_TRACE(commands);
        // The run flags and the boxes are cleared so each case starts alone.
        ResetRunState();
        app.ClearBoxes();
        SendIt(commands);
        EXPECT_TRUE(desktop.Activations().empty());
        EXPECT_TRUE(desktop.KeyEvents().empty());
        EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains()"});
    }
}

// Windows' UIPI drops keys meant for a program with higher rights without a
// word: vrisk looks first, and counts what the system takes.
TEST_F(KeyboardGuard, KeysAProgramWithHigherRightsWouldNotGetFailTheItem) {
    // The expected error text, shared by all three cases.
    const char* const blocked = "keys blocked: Admin did not take them (it may run with higher rights than vrisk)";
    const struct {
        const char* name;
        bool higherRights;
        bool refuseAll;
        const char* commands;
        Lines errorDialogs;
        const char* lastLine;
    } cases[] = {
        {"higher rights", true, false, "aAdmin kab", {std::string("vrisk:") + blocked},
         "kab  ERROR:keys blocked: Admin did not take them (it may run with higher rights than vrisk)"},
        {"events refused", false, true, "aAdmin kab", {std::string("vrisk:") + blocked},
         "kab  ERROR:keys blocked: Admin did not take them (it may run with higher rights than vrisk)"},
        {"quietly", true, false, "a?Admin kab d", {}, "kab  ERROR:keys blocked: Admin did not take them (it may run with higher rights than vrisk)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRunState();
        app.ClearBoxes();
        desktop.ClearRecords();
        sim::WindowSetup admin;
        admin.title = "Admin";
        admin.higherRights = c.higherRights;
        // A new Admin window for each case; it and the refusal are undone at the end of the loop.
        const WindowId window = desktop.AddWindow(admin);
        desktop.SetRefuseKeyEvents(c.refuseAll);

        SendIt(c.commands);

        EXPECT_TRUE(desktop.KeyEvents().empty());
        EXPECT_EQ(ErrorDialogs(), c.errorDialogs);
        const Lines log = LogLines();
        // The error line is looked for anywhere in the log, not only in its last line.
        EXPECT_NE(std::find(log.begin(), log.end(), c.lastLine), log.end()) << LastLogLine();
        EXPECT_TRUE(ErrorSeen);
        desktop.RemoveWindow(window);
        desktop.SetRefuseKeyEvents(false);
    }
}

// A hidden window is found by its title, but cannot take the focus.
TEST_F(KeyboardGuard, AHiddenTargetIsFoundButGetsNoKey) {
    // The hidden window is still found by its title and activated once, but it cannot take the
    // focus, so no key goes out and the activation is reported as failed.
    const WindowId hidden = AddTarget("Hidden");
    desktop.SetHidden(hidden, true);

    SendIt("aHidden kab");

    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, hidden).size(), 1u) << "found and activated";
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains(Hidden)"});
}

// A hung window fails the activation once kActivationTimeoutMs has passed, and the run ends at
// exactly that time with no key sent.
TEST_F(KeyboardGuard, AHungTargetIsAFailedActivationAfterOneTimeout) {
    const WindowId hung = AddTarget("Hung");
    desktop.SetHung(hung, true);

    SendIt("aHung kab");

    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains(Hung)"});
    EXPECT_EQ(desktop.Now(), kActivationTimeoutMs);
    EXPECT_TRUE(ErrorSeen);
}

}  // namespace
}  // namespace vrisk
