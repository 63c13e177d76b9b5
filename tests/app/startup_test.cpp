// Start-up and the two command sources, driven as the whole program.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fixed_texts.h"
#include "app/run_state.h"
#include "host/system.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using sim::ActivationKind;
using Lines = std::vector<std::string>;

class StartUpTest : public testing::AppTest {
protected:
    StartUpTest() { zindle = AddWindow("Zindle 3.20"); }
    WindowId zindle = 0;
};

TEST_F(StartUpTest, NoArgumentsShowsUsageDefaultCommandAndTargetAndSendsNothing) {
    EXPECT_EQ(RunProgramWith(""), 0);

    EXPECT_EQ(Form().Caption(), "vrisk (11/5/16 ur) ");
    EXPECT_EQ(Form().Log().Text(), HelpText);
    EXPECT_TRUE(Form().Log().ShowsEnd());
    EXPECT_EQ(Form().Commands().Text(), "\"aZindle 3.20\" k$S@{F4} z4");
    EXPECT_EQ(Form().Target().Text(), "Zindle 3.20");
    EXPECT_TRUE(Form().Visible());
    EXPECT_FALSE(Form().Closed());
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_TRUE(desktop.Activations().empty());
    EXPECT_FALSE(app.HasOnIdle()) << "start-up runs once";
}

TEST_F(StartUpTest, PreviewOfTheDefaultCommandLogsAndRebuildsButActivatesNothing) {
    EXPECT_EQ(RunProgramWith("\"aZindle 3.20\" k$S@{F4} z4"), 0);

    EXPECT_EQ(RunLog(), (Lines{"aZindle 3.20", "k$S@{F4}", "z4", "(vrisksend done)",
                               "-------------(not-sent preview above)-----------------"}));
    EXPECT_EQ(Form().Commands().Text(), "\"aZindle 3.20\" k$S@{F4} z4");
    EXPECT_EQ(Form().Target().Text(), "Zindle 3.20");
    EXPECT_TRUE(desktop.Activations().empty());
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_EQ(desktop.Now(), 0u) << "a preview does not wait";
    EXPECT_TRUE(Form().Visible());
    EXPECT_FALSE(Form().Closed());
    EXPECT_TRUE(Form().Log().ShowsEnd());
}

// The window of a "go" run is never shown: under Wine, a window shown and
// hidden again would cost the first key its Shift.
TEST_F(StartUpTest, GoWithTheDefaultCommandSendsWaitsAndClosesWithTheWindowNeverShown) {
    Launch("go \"aZindle 3.20\" k$S@{F4} z4");
    ArmBackstop();
    int visibilityChanges = 0;
    Form().onVisibilityChange = [&](bool) { ++visibilityChanges; };
    EXPECT_FALSE(Form().Visible());
    app.Run();

    ASSERT_FALSE(BackstopFired()) << "z4 did not stop after eight ticks";
    EXPECT_EQ(visibilityChanges, 0) << "never shown";
    struct Ev {
        std::uint8_t vk;
        std::uint32_t flags;
        bool operator==(const Ev&) const = default;
    };
    std::vector<Ev> events;
    for (const sim::KeyEvent& e : desktop.KeyEvents()) events.push_back({e.vk, e.flags});
    EXPECT_EQ(events, (std::vector<Ev>{{0x11, 0}, {0x53, 0}, {0x53, 2}, {0x11, 2},
                                       {0x12, 0}, {0x73, 0}, {0x73, 2}, {0x12, 2}}));
    // One activation for k, then one at each of the eight ticks of z4.
    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, zindle).size(), 9u);
    EXPECT_EQ(RunLog(), (Lines{"aZindle 3.20", "k$S@{F4}", "z4", "(vrisksend done)"}));
    EXPECT_TRUE(GoMode);
    EXPECT_TRUE(Form().Closed());
    EXPECT_FALSE(Form().Visible());
    EXPECT_FALSE(ErrorSeen);
}

// Alt+F4 closes the target with F4 and Alt still down: letting go of them is
// no key sent to the wrong program, and z4 ends as soon as the window is gone.
TEST_F(StartUpTest, TheDefaultExampleAgainstATargetThatAltF4ClosesEndsCleanly) {
    const WindowId behind = AddWindow("Terminal");
    CloseOnAltF4(zindle, behind);

    EXPECT_EQ(RunProgramWith("go \"aZindle 3.20\" k$S@{F4} z4"), 0);

    EXPECT_EQ(Trace(), "Control+ S+ S- Control- Alt+ F4+ F4- Alt-");
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_LT(desktop.Now(), 1500u) << "z4 ends at its first tick";
}

TEST_F(StartUpTest, QuietFailureInGoModeLogsWithoutABoxAndCloses) {
    EXPECT_EQ(RunProgramWith("go a?x kabc"), 3);

    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(RunLog(), (Lines{"a?x", "kabc  ERROR:couldn't AppActivateContains(x)"}));
    EXPECT_TRUE(desktop.KeyEvents().empty());
    EXPECT_TRUE(Form().Closed());
}

TEST_F(StartUpTest, GoAloneReportsTheBlankCommandLineAndStaysOpen) {
    EXPECT_EQ(RunProgramWith("go"), 2);

    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:\"go\" with blank command-line!"});
    EXPECT_EQ(LastLogLine(), std::string(77, '-') + "  ERROR:\"go\" with blank command-line!");
    EXPECT_TRUE(Form().Visible());
    EXPECT_FALSE(Form().Closed());
}

TEST_F(StartUpTest, GoIsNotTheSameAsLowerCaseGo) {
    EXPECT_EQ(RunProgramWith("Go a!Zindle"), 2);

    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:no command in \"Go\""});
    EXPECT_EQ(RunLog(), Lines{"Go  ERROR:no command in \"Go\""});
    EXPECT_TRUE(desktop.Activations().empty());
    EXPECT_FALSE(GoMode);
    EXPECT_FALSE(Form().Closed());
}

TEST_F(StartUpTest, GoWithDontCloseShowsTheWindowAtTheEnd) {
    Launch("go d aZindle kx");
    std::vector<bool> changes;
    Form().onVisibilityChange = [&](bool visible) { changes.push_back(visible); };
    app.Run();

    EXPECT_EQ(changes, (std::vector<bool>{true})) << "shown once, after the keys";
    EXPECT_EQ(desktop.KeyEvents().size(), 2u);
    EXPECT_FALSE(Form().Closed());
    EXPECT_FALSE(ErrorSeen);
}

TEST_F(StartUpTest, AnErrorLeavingTheGoRunIsReportedThenTheWindowIsShown) {
    Launch("go wabc d");
    std::vector<bool> visibleAtBox;
    app.onBox = [&](const sim::ToolkitBox&) { visibleAtBox.push_back(Form().Visible()); };
    app.Run();

    EXPECT_EQ(ExceptionReports(), Lines{"'abc' is not a valid integer value"});
    EXPECT_EQ(visibleAtBox, std::vector<bool>{false}) << "the report comes first, then the window";
    EXPECT_TRUE(Form().Visible());
    EXPECT_FALSE(Form().Closed());
    EXPECT_EQ(RunLog(), Lines{"wabc"}) << "the rest of the run is not done";
    EXPECT_TRUE(Form().Log().ShowsEnd());
    EXPECT_TRUE(ErrorSeen);
}

TEST_F(StartUpTest, AnErrorLeavingASendItRunIsReportedAndTheUserMayGoOn) {
    Start();
    SendIt("ow5 wabc ow7");
    EXPECT_EQ(ExceptionReports(), Lines{"'abc' is not a valid integer value"});
    EXPECT_EQ(KeyDelay, 5);
    EXPECT_TRUE(ErrorSeen);

    SendIt("ow9");
    EXPECT_EQ(KeyDelay, 9);
    EXPECT_FALSE(Form().Closed());
    EXPECT_EQ(LastLogLine(), "(vrisksend done)");
}

TEST_F(StartUpTest, SendItRunsTheCommandWindowAlwaysSending) {
    Start("aZindle kx");  // a preview first
    ASSERT_TRUE(desktop.KeyEvents().empty());
    SendIt("aZindle kab");
    EXPECT_EQ(desktop.KeyEvents().size(), 4u);
    EXPECT_EQ(LastLogLine(), "(vrisksend done)");
}

// A comma is an ordinary character on the command line but separates items in
// the command window: the preview must write it back quoted.
TEST_F(StartUpTest, APreviewSentWithSendItTypesWhatTheCommandLineSaid) {
    AddWindow("Zindle 3.20");
    Start("aZindle k1,2");
    EXPECT_EQ(Form().Commands().Text(), "aZindle \"k1,2\"");

    Form().ClickSendIt();
    app.Run();

    EXPECT_EQ(Trace(), "1+ 1- 0xBC+ 0xBC- 2+ 2-");
    EXPECT_TRUE(ErrorDialogs().empty());
    EXPECT_FALSE(ErrorSeen);
}

}  // namespace
}  // namespace vrisk
