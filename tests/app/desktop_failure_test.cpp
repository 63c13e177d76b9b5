// A desktop that cannot list its windows: every item that looks for the
// target ends the run with an error naming the cause, never with "gone" (a
// "z" reported done) or a plain "couldn't AppActivateContains".

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kCause = "the window list is unavailable";
constexpr const char* kListError = "vrisk: couldn't list the windows: the window list is unavailable";
// When the list starts failing: from the start, or when the first
// "SendKeys" box shows.
constexpr int kFromStart = -1;
constexpr int kOnTheBox = -2;
// With boxes on, the error box keeps the window open for the user to read.
constexpr std::uint32_t kStaysOpen = 0xFFFFFFFFu;

struct ListFailureCase {
    const char* name;
    const char* args;
    const char* call;  // the host call that fails
    int failsAt;       // clock time, kFromStart or kOnTheBox
    Lines standardError;
    const char* trace;  // keys and boxes, as the target saw them
    std::uint32_t endsAt;  // when the program ended by itself, or kStaysOpen
    int status = 9;        // the desktop failed, unless an earlier failure came first

};

void PrintTo(const ListFailureCase& c, std::ostream* os) { *os << c.name; }

class ListFailures : public testing::AppTest, public ::testing::WithParamInterface<ListFailureCase> {};

TEST_P(ListFailures, EndTheRunWithTheCauseAndNoKeyHeld) {
    const ListFailureCase& c = GetParam();
    // Not the exact title: finding it takes the walk over every window.
    AddTarget("Notes - Stays open");
    if (c.failsAt == kFromStart) {
        desktop.FailCall(c.call, kCause);
    } else if (c.failsAt == kOnTheBox) {
        app.onMessageBox = [&](const sim::BoxRecord&) { desktop.FailCall(c.call, kCause); };
    } else {
        desktop.Post([&] { desktop.FailCall(c.call, kCause); }, static_cast<std::uint32_t>(c.failsAt));
    }
    ArmBackstop();

    EXPECT_EQ(RunProgramWith(c.args), c.status);
    EXPECT_FALSE(BackstopFired()) << "the run waited on";
    EXPECT_EQ(desktop.StandardError(), c.standardError);
    EXPECT_EQ(Trace(), c.trace);
    EXPECT_EQ(Form().Closed(), c.endsAt != kStaysOpen);
    if (c.endsAt != kStaysOpen) {
        EXPECT_EQ(desktop.Now(), c.endsAt);
    }
    const Lines log = LogLines();
    const auto listed = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("  ERROR:couldn't list the windows: ") != std::string::npos;
    });
    EXPECT_NE(listed, log.end()) << "the log names the cause";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListFailures,
    ::testing::Values(
        // The list fails at the first look, then at a later tick of the wait.
        ListFailureCase{"z_first_look", "go ob- \"aStays open\" z60 ow7", "EnumWindows", kFromStart,
                        {kListError}, "", 500},
        ListFailureCase{"z_later_tick", "go ob- \"aStays open\" z60", "EnumWindows", 1200, {kListError}, "",
                        1500},
        ListFailureCase{"z_exact_title_step", "go ob- \"aNotes - Stays open\" z", "FindWindowW", kFromStart,
                        {kListError}, "", 500},
        ListFailureCase{"k_first_look", "go ob- \"aStays open\" kabc", "EnumWindows", kFromStart,
                        {kListError}, "", 0},
        ListFailureCase{"k_titles_unreadable", "go ob- \"aStays open\" kabc", "GetWindowTextW", kFromStart,
                        {kListError}, "", 0},
        // "a?" keeps quiet about a window that is not there, not about a
        // desktop that cannot say.
        ListFailureCase{"k_after_quiet_a", "go ob- \"a?Stays open\" kabc", "EnumWindows", kFromStart,
                        {kListError}, "", 0},
        ListFailureCase{"a_bang", "go ob- \"a!Stays open\" kabc", "EnumWindows", kFromStart, {kListError}, "",
                        0},
        ListFailureCase{"r_ends_the_run", "go ob- \"aStays open\" r kabc", "EnumWindows", kFromStart,
                        {kListError}, "", 0},
        // Mid-string: after a "SendKeys" box the target is looked for again.
        // Shift was let go for the box and is not pressed again. The box's
        // unknown key name came first: its status is the run's.
        ListFailureCase{"k_after_a_box",
                        "go \"aStays open\" k+(a{nosuch}b)",
                        "EnumWindows",
                        kOnTheBox,
                        {"vrisk: Invalid Key Name in StringToVKey(\"NOSUCH\")", kListError},
                        "Shift+ A+ A- Shift- box:Invalid Key Name in StringToVKey(\"NOSUCH\")",
                        kStaysOpen,
                        2}),
    [](const ::testing::TestParamInfo<ListFailureCase>& p) { return std::string(p.param.name); });

// With boxes on, the error box says it too, and the window stays for it.
TEST_F(ListFailures, WithBoxesOnTheErrorBoxNamesTheCause) {
    AddTarget("Notes - Stays open");
    desktop.FailCall("EnumWindows", kCause);
    EXPECT_EQ(RunProgramWith("go \"aStays open\" z60"), 9);
    EXPECT_EQ(ErrorDialogs(), Lines{"vrisk:couldn't list the windows: the window list is unavailable"});
    EXPECT_TRUE(Form().Visible());
    EXPECT_FALSE(Form().Closed());
}

}  // namespace
}  // namespace vrisk
