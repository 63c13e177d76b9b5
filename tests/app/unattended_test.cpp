// Runs nobody watches: with "ob-" no box waits for a click, a go run never
// shows its window for an error and ends; every error also goes to standard
// error, boxes on or off.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

using Lines = std::vector<std::string>;

struct UnattendedCase {
    const char* args;
    Lines standardError;
    const char* keys;      // what the target got
    bool closed;           // the program ended by itself
};

// Prints the arguments as the parameter's name in gtest output.
void PrintTo(const UnattendedCase& c, std::ostream* os) { *os << c.args; }

class BoxesOff : public testing::AppTest {};

class Unattended : public testing::AppTest, public ::testing::WithParamInterface<UnattendedCase> {};

// The visibility hook is set after Launch, when Form() is used, and before app.Run(), so any
// showing during the run is recorded.
TEST_P(Unattended, ARunWithBoxesOffEndsByItselfWithItsErrorsOnStandardError) {
    const UnattendedCase& c = GetParam();
    AddTarget("Target");
    bool everShown = false;
    Launch(c.args);
    Form().onVisibilityChange = [&](bool visible) { everShown |= visible; };
    app.Run();

    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(desktop.StandardError(), c.standardError);
    EXPECT_EQ(Trace(), c.keys);
    EXPECT_FALSE(everShown) << "the window came up for an error";
    EXPECT_EQ(Form().Closed(), c.closed);
    EXPECT_TRUE(ErrorSeen) << "the exit status is 1";
}

// Later keys still run after an unknown key name, so "x" is typed after "{nosuch}". An unclosed
// "{F4" releases Shift before "No Close". "anosuch r" gives two errors, one for the restore and
// one for the activation.
INSTANTIATE_TEST_SUITE_P(
    Errors, Unattended,
    ::testing::Values(
        UnattendedCase{"go ob- a!nosuch kx", {"vrisk: couldn't AppActivateContains(nosuch)"}, "", true},
        UnattendedCase{"go ob- aTarget k{nosuch}x",
                       {"vrisk: Invalid Key Name in StringToVKey(\"NOSUCH\")"}, "X+ X-", true},
        UnattendedCase{"go ob- aTarget k+{F4", {"vrisk: No Close"}, "Shift+ Shift-", true},
        UnattendedCase{"go ob- aTarget wabc kx", {"vrisk: 'abc' is not a valid integer value"}, "", true},
        UnattendedCase{"go ob- Kx", {"vrisk: no command in \"Kx\""}, "", true},
        UnattendedCase{"go ob- ox aTarget kx", {"vrisk: \"ox\"?"}, "X+ X-", true},
        UnattendedCase{"go ob- a?nosuch kx", {"vrisk: couldn't AppActivateContains(nosuch)"}, "", true},
        UnattendedCase{"go ob- anosuch r kx",
                       {"vrisk: couldn't appRestoreContains(nosuch)", "vrisk: couldn't AppActivateContains(nosuch)"},
                       "", true}));

// Without "go" the run is a preview: the window stays, and SendIt runs more items in it.
TEST_F(BoxesOff, BoxesOffLogsWhatTheBoxWouldHaveSaidOnTheItemsLine) {
    AddTarget("Target");
    Start("ob- aTarget");  // a preview: the window stays, and "&Send It" runs
    SendIt("k{nosuch}x");

    EXPECT_EQ(LastLogLine(), "(vrisksend done)");
    const Lines log = LogLines();
    // With boxes off, the box text is added to the item's own log line after "  ERROR:".
    EXPECT_EQ(log[log.size() - 2], "k{nosuch}x  ERROR:Invalid Key Name in StringToVKey(\"NOSUCH\")");
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(BoxesOff, WithBoxesOnEveryErrorIsOnStandardErrorToo) {
    AddTarget("Target");
    // Closing the form from the box handler stops the run, and the status is then 2.
    app.onBox = [&](const sim::ToolkitBox&) { Form().PostClose(); };  // nobody answers: a stop
    EXPECT_EQ(RunProgramWith("go aTarget k{nosuch} a!nosuch"), 2);

    EXPECT_EQ(desktop.StandardError(), (Lines{"vrisk: Invalid Key Name in StringToVKey(\"NOSUCH\")",
                                              "vrisk: couldn't AppActivateContains(nosuch)"}));
    // Key string errors use a desktop box and the other errors a toolkit box, yet both also reach
    // standard error.
    EXPECT_EQ(desktop.Boxes().size(), 1u) << "the SendKeys box";
    EXPECT_EQ(app.Boxes().size(), 1u) << "the error box";
}

// "ob+" turns boxes back on, so the bad option "obx" after it shows in an error dialog.
TEST_F(BoxesOff, BoxesGoBackOnWithObPlusAndAnyOtherSignIsABadOption) {
    AddTarget("Target");
    Start("ob- ob+ obx");
    EXPECT_EQ(ErrorDialogs(), (Lines{"vrisk:\"obx\"?"}));
}

}  // namespace
}  // namespace vrisk
