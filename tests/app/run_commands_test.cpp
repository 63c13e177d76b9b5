// The command list interpreter: every kind of item, every failure, and the runs
// that meet waits, closing and a second "&Send It".

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "host/command_line.h"
#include "host/delimited_text.h"
#include "keys/sendkeys.h"
#include "support/wait.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using sim::ActivationKind;
using Lines = std::vector<std::string>;

// Each test starts with the program window and one window titled "Zindle 3.20", whose id is kept
// in zindle.
class RunCommandsTest : public testing::AppTest {
protected:
    RunCommandsTest() {
        CreateWindowOnly();
        zindle = AddWindow("Zindle 3.20");
    }
    // Counts only SetForeground activations of the given window.
    std::size_t Activations(WindowId window) {
        return ActivationTimes(ActivationKind::SetForeground, window).size();
    }
    WindowId zindle = 0;
};

// --- the failure table: one row per situation, each run from the command window ---

struct FailureCase {
    const char* name;
    const char* commands;
    Lines errorDialogs;
    // Texts reported as exceptions, such as a failed integer conversion.
    Lines exceptionReports;
    // Texts of the boxes captioned "SendKeys".
    Lines sendKeysBoxes;
    const char* errorLine;  // the log line carrying the error; "" when no line carries one
    // The expected final log line.
    const char* lastLine;
    bool laterItemsRan;  // the run went on to its final "ow7"
    bool stopRequested;
    bool windowClosed;
    bool errorSeen;
};

// gtest prints a parameter with PrintTo; printing only the name keeps failure messages short.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public RunCommandsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, AreReportedAndEndOrContinueTheRun) {
    const FailureCase& c = GetParam();
    SendIt(c.commands);

    EXPECT_EQ(ErrorDialogs(), c.errorDialogs);
    EXPECT_EQ(ExceptionReports(), c.exceptionReports);
    Lines sendKeys;
    // Every box on the desktop must be a SendKeys box; its text is collected for the comparison.
    for (const sim::BoxRecord& box : desktop.Boxes()) {
        EXPECT_EQ(box.caption, "SendKeys");
        sendKeys.push_back(box.text);
    }
    EXPECT_EQ(sendKeys, c.sendKeysBoxes);

    const Lines log = LogLines();
    Lines errorLines;
    for (const std::string& line : log)
        if (line.find("  ERROR:") != std::string::npos) errorLines.push_back(line);
    // An empty errorLine means no log line may carry "  ERROR:".
    EXPECT_EQ(errorLines, std::string(c.errorLine).empty() ? Lines{} : Lines{c.errorLine});
    EXPECT_EQ(log.back(), c.lastLine);

    // Every row that can reach it ends with "ow7", so KeyDelay equal to 7 tells whether the run
    // got that far.
    EXPECT_EQ(KeyDelay == 7, c.laterItemsRan) << "KeyDelay " << KeyDelay;
    EXPECT_EQ(StopRequested, c.stopRequested);
    EXPECT_EQ(Form().Closed(), c.windowClosed);
    EXPECT_EQ(ErrorSeen, c.errorSeen);
    EXPECT_EQ(DontClose, !c.errorDialogs.empty()) << "every error box keeps the window open";
    EXPECT_TRUE(Form().Visible());
}

const char* const kDone = "(vrisksend done)";

// Not finding a target fails an a! or k item and ends the run, while a failed restore or a bad
// option reports a box and goes on. An item whose text does not start with a known lower-case
// command ends the run. Integer failures go to the exception reports, with no ERROR line, and the
// log ends at the item. SendKeys boxes let the run go on. A quiet k failure closes the window
// unless an earlier d was given.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"no_items", "", {"vrisk:no commands!"}, {}, {},
                    "Memo1  ERROR:no commands!", "Memo1  ERROR:no commands!", false, false, false, true},
        FailureCase{"a_bang_not_found", "a!x ow7", {"vrisk:couldn't AppActivateContains(x)"}, {}, {},
                    "a!x  ERROR:couldn't AppActivateContains(x)", kDone, false, false, false, true},
        FailureCase{"k_not_found", "ax kabc ow7", {"vrisk:couldn't AppActivateContains(x)"}, {}, {},
                    "kabc  ERROR:couldn't AppActivateContains(x)", kDone, false, false, false, true},
        FailureCase{"quiet_a_bang_not_found", "a?x a!y ow7", {}, {}, {}, "", "a!y", false, true, false,
                    true},
        FailureCase{"quiet_last_a_question_not_found", "a?x", {}, {}, {}, "", "a?x", false, true, false,
                    true},
        FailureCase{"quiet_k_not_found", "a?x kabc ow7", {}, {}, {},
                    "kabc  ERROR:couldn't AppActivateContains(x)",
                    "kabc  ERROR:couldn't AppActivateContains(x)", false, true, true, true},
        FailureCase{"quiet_k_not_found_with_d", "d a?x kabc ow7", {"vrisk:couldn't AppActivateContains(x)"},
                    {}, {}, "kabc  ERROR:couldn't AppActivateContains(x)", kDone, false, false, false, true},
        FailureCase{"restore_not_found", "ax r ow7", {"vrisk:couldn't appRestoreContains(x)"}, {}, {},
                    "r  ERROR:couldn't appRestoreContains(x)", kDone, true, false, false, true},
        FailureCase{"option_alone", "o ow7", {"vrisk:\"o\"?"}, {}, {}, "o  ERROR:\"o\"?", kDone, true,
                    false, false, true},
        FailureCase{"option_s_without_sign", "os ow7", {"vrisk:\"os\"?"}, {}, {}, "os  ERROR:\"os\"?",
                    kDone, true, false, false, true},
        FailureCase{"option_t_without_sign", "ot ow7", {"vrisk:\"ot\"?"}, {}, {}, "ot  ERROR:\"ot\"?",
                    kDone, true, false, false, true},
        FailureCase{"option_t_bad_sign", "ot1 ow7", {"vrisk:\"ot1\"?"}, {}, {}, "ot1  ERROR:\"ot1\"?",
                    kDone, true, false, false, true},
        FailureCase{"option_g_without_sign", "og ow7", {"vrisk:\"og\"?"}, {}, {}, "og  ERROR:\"og\"?",
                    kDone, true, false, false, true},
        FailureCase{"option_unknown", "ox+ ow7", {"vrisk:\"ox+\"?"}, {}, {}, "ox+  ERROR:\"ox+\"?", kDone,
                    true, false, false, true},
        FailureCase{"upper_case_command", "K ow7", {"vrisk:no command in \"K\""}, {}, {},
                    "K  ERROR:no command in \"K\"", "K  ERROR:no command in \"K\"", false, false, false, true},
        FailureCase{"digit_command", "5 ow7", {"vrisk:no command in \"5\""}, {}, {},
                    "5  ERROR:no command in \"5\"", "5  ERROR:no command in \"5\"", false, false, false, true},
        FailureCase{"empty_item_in_quotes", "d \"\" ow7", {"vrisk:no command in \"\""}, {}, {},
                    "  ERROR:no command in \"\"", "  ERROR:no command in \"\"", false, false, false, true},
        FailureCase{"empty_item_after_trailing_comma", "d,", {"vrisk:no command in \"\""}, {}, {},
                    "  ERROR:no command in \"\"", "  ERROR:no command in \"\"", false, false, false, true},
        FailureCase{"wait_not_an_integer", "wabc ow7", {}, {"'abc' is not a valid integer value"}, {}, "",
                    "wabc", false, false, false, true},
        FailureCase{"repeat_count_not_an_integer", "aZindle \"k{F4 x}\" ow7", {},
                    {"'X' is not a valid integer value"}, {}, "", "k{F4 x}", false, false, false, true},
        FailureCase{"repeat_count_out_of_range", "aZindle \"k{BS -1}\" ow7", {},
                    {"'-1' is not a valid repeat count"}, {}, "", "k{BS -1}", false, false, false, true},
        FailureCase{"send_keys_own_box_goes_on", "aZindle k{F4 ow7", {}, {}, {"No Close"}, "", kDone, true,
                    false, false, true},
        FailureCase{"invalid_key_name_goes_on", "aZindle k{nosuch}a ow7", {}, {},
                    {"Invalid Key Name in StringToVKey(\"NOSUCH\")"}, "", kDone, true, false, false, true}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// --- items ---

TEST_F(RunCommandsTest, ActivationItemsSetTheTargetAndActivateOnlyWhenAsked) {
    // items are run with send true, or as a preview with send false; target is the expected target
    // text, activations the expected SetForeground count of zindle, and quiet the expected
    // QuietFail.
    struct Case {
        const char* name;
        Lines items;
        bool send;
        const char* target;
        std::size_t activations;
        bool quiet;
    };
    // "a" only names the target; "a!" activates at once even in a preview; "a?" sets QuietFail and
    // activates only when it is the last item; "k" activates only when sending. The text after "a"
    // is kept exactly, leading space included.
    const Case cases[] = {
        {"a_names_only", {"aZindle"}, true, "Zindle", 0, false},
        {"a_bang_now", {"a!Zindle"}, true, "Zindle", 1, false},
        {"a_bang_in_preview_too", {"a!Zindle"}, false, "Zindle", 1, false},
        {"a_question_last_now", {"a?Zindle"}, true, "Zindle", 1, true},
        {"a_question_last_in_preview_too", {"a?Zindle"}, false, "Zindle", 1, true},
        {"a_question_not_last_later", {"a?Zindle", "d"}, true, "Zindle", 0, true},
        {"k_activates_when_sending", {"aZindle", "kx"}, true, "Zindle", 1, false},
        {"preview_activates_nothing_else", {"aZindle", "kx", "r", "z2", "w500"}, false, "Zindle", 0, false},
        {"target_is_exact_text", {"a Zindle 3.2"}, true, " Zindle 3.2", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRunState();
        desktop.ClearRecords();
        const std::uint32_t start = desktop.Now();
        form1.RunCommands(c.items, c.send);
        EXPECT_EQ(Form().Target().Text(), c.target);
        EXPECT_EQ(Activations(zindle), c.activations);
        EXPECT_EQ(QuietFail, c.quiet);
        // A preview sends no key, restores nothing and takes no desktop time.
        if (!c.send) {
            EXPECT_TRUE(desktop.KeyEvents().empty());
            EXPECT_TRUE(ActivationTimes(ActivationKind::ShowWindowRestore, zindle).empty());
            EXPECT_EQ(desktop.Now(), start) << "a preview does not wait";
        }
    }
}

TEST_F(RunCommandsTest, OptionItemsChangeTheSettingsAlsoInPreview) {
    struct Case {
        Lines items;
        bool send;
        bool fixCase;
        host::FormStyle style;
        std::int32_t keyDelay;
    };
    // os sets FixCase and ot the window style; ow sets KeyDelay. After a reset, FixCase is true
    // and KeyDelay 100. "ow 2 5" reads as 25, so spaces are dropped, and "owx" gives 0 with no
    // box. The last row shows options also apply in a preview.
    const Case cases[] = {
        {{"os-"}, true, false, host::FormStyle::Normal, 100},
        {{"os-", "os+"}, true, true, host::FormStyle::Normal, 100},
        {{"ot+"}, true, true, host::FormStyle::StayOnTop, 100},
        {{"ot+", "ot-"}, true, true, host::FormStyle::Normal, 100},
        {{"ow250"}, true, true, host::FormStyle::Normal, 250},
        {{"ow 2 5"}, true, true, host::FormStyle::Normal, 25},
        {{"ow-1"}, true, true, host::FormStyle::Normal, -1},
        {{"owx"}, true, true, host::FormStyle::Normal, 0},
        {{"os-", "ot+", "ow5"}, false, false, host::FormStyle::StayOnTop, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.front() + " ... " + c.items.back());
        ResetRunState();
        Form().SetFormStyle(host::FormStyle::Normal);
        form1.RunCommands(c.items, c.send);
        EXPECT_EQ(FixCase, c.fixCase);
        EXPECT_EQ(Form().Style(), c.style);
        EXPECT_EQ(KeyDelay, c.keyDelay);
        EXPECT_TRUE(app.Boxes().empty());
    }
}

TEST_F(RunCommandsTest, WaitItemsWaitAtMostTenSecondsAndNothingForZeroOrLess) {
    struct Case {
        const char* item;
        std::uint32_t waited;
    };
    // w20000 is capped at 10000 ms; w0 and w-5 wait nothing; "w$10" waits 16, the $ marking
    // hexadecimal (0x10 is 16); a leading space is ignored.
    const Case cases[] = {
        {"w300", 300}, {"w20000", 10000}, {"w0", 0}, {"w-5", 0}, {"w$10", 16}, {"w 7", 7},
    };
    for (const Case& c : cases) {
        const std::uint32_t start = desktop.Now();
        form1.RunCommands({c.item}, true);
        EXPECT_EQ(desktop.Now() - start, c.waited) << c.item;
    }
}

TEST_F(RunCommandsTest, KeysGoToTheActivatedTargetAndTheKeyDelayItemSetsThePause) {
    // With ow0 all four events come at time 0, after one hotkey system command and one restore
    // system command to zindle.
    form1.RunCommands({"aZindle", "ow0", "kab"}, true);
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    for (const sim::KeyEvent& e : desktop.KeyEvents()) EXPECT_EQ(e.time, 0u) << "ow0: no pause";
    EXPECT_EQ(ActivationTimes(ActivationKind::SysCommandHotKey, zindle).size(), 1u);
    EXPECT_EQ(ActivationTimes(ActivationKind::SysCommandRestore, zindle).size(), 1u);

    desktop.ClearRecords();
    const std::uint32_t start = desktop.Now();
    // The key delay is capped at 10000 ms too. There is a pause after each of the two events,
    // which makes 20000 in all.
    form1.RunCommands({"aZindle", "ow20000", "ka"}, true);
    ASSERT_EQ(desktop.KeyEvents().size(), 2u);
    EXPECT_EQ(desktop.KeyEvents()[1].time - desktop.KeyEvents()[0].time, 10000u);
    EXPECT_EQ(desktop.Now() - start, 20000u);
}

TEST_F(RunCommandsTest, RestoreItemRestoresTheTarget) {
    sim::WindowSetup window;
    window.title = "Minimised one";
    window.state = sim::ShowState::Minimised;
    const WindowId minimised = desktop.AddWindow(window);
    // "aMinimised" matches the window titled "Minimised one", and r brings it back to the normal
    // state.
    form1.RunCommands({"aMinimised", "r"}, true);
    EXPECT_EQ(desktop.Window(minimised).state, sim::ShowState::Normal);
    EXPECT_TRUE(app.Boxes().empty());
}

// z4 allows four seconds at one tick every 500 ms, so eight ticks at 500 to 4000 each reactivate
// zindle by hotkey and SetForeground; afterwards the run goes on to ow7.
TEST_F(RunCommandsTest, ZFourAgainstAWindowThatStaysTicksEightTimesReactivatingEachTime) {
    ArmBackstop();
    form1.RunCommands({"aZindle", "z4", "ow7"}, true);
    ASSERT_FALSE(BackstopFired()) << "z4 did not stop after eight ticks";
    std::vector<std::uint32_t> expected;
    for (std::uint32_t tick = 1; tick <= 8; ++tick) expected.push_back(tick * 500);
    EXPECT_EQ(ActivationTimes(ActivationKind::SysCommandHotKey, zindle), expected);
    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, zindle), expected);
    EXPECT_EQ(KeyDelay, 7) << "the run goes on after the wait";
    EXPECT_EQ(LogLines().back(), "(vrisksend done)");
}

// z0, z and z-3 all mean no limit. The window goes at start + 2300, so the ticks at +500 to +2000
// still find and activate it and the tick at +2500 sees it gone.
TEST_F(RunCommandsTest, ZWithNoLimitWaitsUntilTheTargetHasGone) {
    ArmBackstop();  // a wait that never noticed the window had gone would run forever
    for (const char* item : {"z0", "z", "z-3"}) {
        SCOPED_TRACE(item);
        const std::uint32_t start = desktop.Now();
        sim::WindowSetup window;
        window.title = std::string("Leaving ") + item;
        window.vanishesAt = start + 2300;
        const WindowId leaving = desktop.AddWindow(window);

        form1.RunCommands({"a" + window.title, item}, true);

        ASSERT_FALSE(BackstopFired()) << "the wait did not end when the window went away";
        EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, leaving),
                  (std::vector<std::uint32_t>{start + 500, start + 1000, start + 1500, start + 2000}));
        EXPECT_EQ(desktop.Now() - start, 2500u);
        EXPECT_EQ(LogLines().back(), "(vrisksend done)");
    }
}

TEST_F(RunCommandsTest, ClosingTheWindowDuringZStopsTheWaitAtOnceAndTheRun) {
    sim::WindowSetup window;
    window.title = "Stays";
    window.vanishesAt = 60000;  // backstop, should the close be ignored
    desktop.AddWindow(window);
    // The user closes the window at 1200 ms, between the ticks at 1000 and 1500.
    Form().UserClose(1200);

    SendIt("aStays z0 ow7");

    EXPECT_EQ(desktop.Now(), 1200u) << "the wait ends at the close, not at its next tick";
    EXPECT_TRUE(StopRequested);
    EXPECT_TRUE(Form().Closed());
    EXPECT_NE(KeyDelay, 7) << "the run stops: the items after the wait do not run";
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "aStays", "z0"}));
    EXPECT_TRUE(ErrorSeen) << "a stopped run did not do all it was asked";
}

TEST_F(RunCommandsTest, SendItDuringAWaitRunsANestedRunWhosePausesAreSkipped) {
    // At 500 ms the text is changed and "&Send It" is clicked during the outer w2000.
    const std::uint32_t start = desktop.Now();
    desktop.Post([&] { Form().Commands().SetText("aZindle kab w3000"); }, 500);
    Form().ClickSendIt(500);

    SendIt("w2000");

    // The nested run skips both its key pauses and its w3000, so all four events come at start +
    // 500 and the outer wait still ends at 2000. Each run logs its own done line, and WaitBusy is
    // clear afterwards.
    ASSERT_EQ(desktop.KeyEvents().size(), 4u);
    for (const sim::KeyEvent& e : desktop.KeyEvents())
        EXPECT_EQ(e.time, start + 500) << "the nested run's key pauses were not skipped";
    EXPECT_EQ(desktop.Now() - start, 2000u) << "the nested w3000 should return at once";
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "w2000", "aZindle", "kab", "w3000", "(vrisksend done)",
                               "(vrisksend done)"}));
    EXPECT_FALSE(WaitBusy);
}

// A nested run's "z" ticks are skipped, so with no limit it could only ever end
// by a close: the close must still get through.
TEST_F(RunCommandsTest, ANestedZWithNoLimitStillEndsWhenTheWindowIsClosed) {
    // A nested "aStays z0" starts at 500 ms, and the user closes the window at 700 ms.
    AddWindow("Stays");
    desktop.Post([&] { Form().Commands().SetText("aStays z0"); }, 500);
    Form().ClickSendIt(500);
    Form().UserClose(700);

    SendIt("w2000");

    EXPECT_TRUE(StopRequested);
    EXPECT_TRUE(Form().Closed());
    EXPECT_EQ(desktop.Now(), 700u) << "both runs stop at the close";
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "w2000", "aStays", "z0"}));
}

// Inside another wait a tick's WaitMs returns at once; the tick must wait all
// the same, or the loop would activate the target millions of times a second.
TEST_F(RunCommandsTest, ANestedZTicksEveryHalfSecondLikeAnyOther) {
    // The nested z2 starts at 500 ms and ticks at 1000, 1500, 2000 and 2500: four ticks of 500 ms,
    // as outside a nested run.
    const WindowId stays = AddWindow("Stays");
    desktop.Post([&] { Form().Commands().SetText("aStays z2"); }, 500);
    Form().ClickSendIt(500);

    SendIt("w1000");

    EXPECT_EQ(ActivationTimes(ActivationKind::SetForeground, stays),
              (std::vector<std::uint32_t>{1000, 1500, 2000, 2500}));
    EXPECT_FALSE(WaitBusy);
}

TEST_F(RunCommandsTest, TheCommandWindowIsRebuiltWithSingleSpacesAndQuotesAroundSpaces) {
    // Items are split at commas and whitespace. The window is written back with single spaces,
    // quoting only "ow 1 0", which sets a KeyDelay of 10.
    SendIt("  aZindle ,  \"ow 1 0\"\t,d   ,os+  ");
    EXPECT_EQ(Form().Commands().Text(), "aZindle \"ow 1 0\" d os+");
    EXPECT_EQ(KeyDelay, 10);
    EXPECT_EQ(RunLog(), (Lines{"Memo1", "aZindle", "ow 1 0", "d", "os+", "(vrisksend done)"}));
}

// Only the first 255 characters of an argument are used: 255 q's give 510 events, and the long
// title becomes a 255-character target.
TEST_F(RunCommandsTest, ItemsOverTwoHundredFiftySixCharactersUseTheirFirst255ArgumentCharacters) {
    const std::string longTitle = "Zindle" + std::string(300, 'x');
    const std::string longKeys(300, 'q');
    form1.RunCommands({"ow0", "a" + longTitle, "aZindle", "k" + longKeys}, true);
    EXPECT_EQ(desktop.KeyEvents().size(), 2u * 255u);
    EXPECT_EQ(Form().Commands().Text(), "ow0 a" + longTitle + " aZindle k" + longKeys)
        << "the command window keeps the whole item";

    form1.RunCommands({"a" + longTitle}, true);
    EXPECT_EQ(Form().Target().Text(), longTitle.substr(0, 255));
}

// Each "ä" and "é" takes two bytes in UTF-8, so 255 characters of the title are 6 one-byte letters
// and 249 two-byte ones, 6 + 498 bytes. The cut falls between characters.
TEST_F(RunCommandsTest, ArgumentsAreCutTo255CharactersNeverInsideOne) {
    std::string title = "Zindle";
    std::string keys;
    for (int i = 0; i < 300; ++i) title += "\u00e4", keys += "\u00e9";
    form1.RunCommands({"ow0", "a" + title, "aZindle", "k" + keys, "a?" + title}, true);
    EXPECT_EQ(desktop.KeyEvents().size(), 2u * 255u) << "255 characters, each down and up";
    EXPECT_EQ(Form().Target().Text(), title.substr(0, 6 + 2 * 249)) << "255 characters of the title";
    EXPECT_NE(Form().Commands().Text().find("k" + keys), std::string::npos)
        << "the command window keeps the whole item";
}

// QuietFail and DontClose remain set into the next run: the k failure there shows its box, and the
// window stays open.
TEST_F(RunCommandsTest, FlagsOfAnEarlierRunStillCountInALaterOne) {
    SendIt("a?Zindle d");  // QuietFail and DontClose, nothing activated
    ASSERT_TRUE(QuietFail);
    SendIt("ax kabc");
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't AppActivateContains(x)"})
        << "with d from the earlier run the quiet k failure is reported";
    EXPECT_FALSE(Form().Closed());
}

// Its own keyboard messages are dispatched between key events, even with no
// pause to dispatch them.
TEST_F(RunCommandsTest, AKeysItemPumpsItsOwnKeyboardMessages) {
    // After the first key event a keyboard message is posted. With ow0 there is no pause, yet the
    // message is handled before the second event, so it sees a count of 1.
    std::size_t eventsWhenPumped = 0;
    // A keyboard message of ours comes in with the first key event.
    desktop.onKeyEvent = [&](const sim::KeyEvent&) {
        if (desktop.KeyEvents().size() == 1)
            desktop.Post([&] { eventsWhenPumped = desktop.KeyEvents().size(); }, 0, sim::MessageKind::Keyboard);
    };
    form1.RunCommands({"aZindle", "ow0", "kab"}, true);
    EXPECT_EQ(eventsWhenPumped, 1u) << "pumped right after the first event";
}

// Each tick's activation of a hung window can take up to one timeout, so the end falls between
// 4000 ms and 4000 ms plus one timeout, and ow7 still runs.
TEST_F(RunCommandsTest, ZAgainstAHungWindowEndsWithinItsLimitAndOneTimeout) {
    const WindowId hung = AddWindow("Hung");
    desktop.SetHung(hung, true);
    ArmBackstop();
    form1.RunCommands({"aHung", "z4", "ow7"}, true);
    ASSERT_FALSE(BackstopFired());
    EXPECT_GE(desktop.Now(), 4000u);
    EXPECT_LE(desktop.Now(), 4000u + kActivationTimeoutMs);
    EXPECT_EQ(KeyDelay, 7);
}

// A hung window still counts as present, so the wait lasts until it goes at 9000 ms.
TEST_F(RunCommandsTest, ZWithNoLimitWaitsForAHungWindowUntilItGoes) {
    sim::WindowSetup window;
    window.title = "Hung";
    window.hung = true;
    window.vanishesAt = 9000;
    desktop.AddWindow(window);
    ArmBackstop();
    form1.RunCommands({"aHung", "z"}, true);
    ASSERT_FALSE(BackstopFired());
    EXPECT_GE(desktop.Now(), 9000u) << "a window that does not answer is not gone";
}

// 2147484 seconds in milliseconds no longer fit in 32 bits: the limit must not
// wrap round to no limit at all.
TEST_F(RunCommandsTest, ZWithAHugeLimitStillHasThatLimit) {
    const WindowId hung = AddWindow("Hung");
    desktop.SetHung(hung, true);  // each tick then takes 2.5 s: fewer ticks to the limit
    ArmBackstop(2147484000u + 60000u);
    // 2147484 seconds is 2147484000 ms, more than the largest signed 32-bit value, 2147483647. The
    // backstop allows the limit plus 60000 ms.
    form1.RunCommands({"aHung", "z2147484"}, true);
    ASSERT_FALSE(BackstopFired()) << "the wait had no limit";
    EXPECT_GE(desktop.Now(), 2147484000u);
    EXPECT_LE(desktop.Now(), 2147484000u + kActivationTimeoutMs + 500u);
}

// "&Send It" runs what a run wrote back: the items come back the same.
TEST_F(RunCommandsTest, TheCommandWindowWrittenBackSplitsIntoTheSameItems) {
    // The lists hold commas, quotes, tabs, control characters, items with a leading or trailing
    // space and UTF-8 text. The last is the output of SplitCommandLine.
    const std::vector<Lines> lists = {
        {"aZindle 3.20", "k1,2", "ka, b"},
        {"ksay \"hi\" x", "k\"\"", "k\"", "a\"quoted\""},
        {"k,", "k,,", "k\t", "ka\x01" "b", "k\x7f"},
        {"k\"a b\"", "a ", "k "},
        {"k\xC3\xA9 \xCE\xA9", "d", "os+"},
        host::SplitCommandLine("aZindle k1,2 \"ka b,c\" k\"\"x k,"),
    };
    for (const Lines& items : lists) {
        SCOPED_TRACE(items.front());
        // A preview writes the items back to the command window, which must split into the same
        // list again.
        form1.RunCommands(items, false);
        EXPECT_EQ(host::SplitDelimitedText(Form().Commands().Text()), items)
            << "written back as " << Form().Commands().Text();
    }
}

}  // namespace
}  // namespace vrisk
