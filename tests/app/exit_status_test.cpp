// The exit status says what went wrong: one status per kind of failure, the
// first failure's when a run meets several, the same from every path that
// reaches it.

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "tests/app/app_fixture.h"

namespace vrisk {
namespace {

enum class Setup { None, CloseAfterOneSecond, ListFails };

struct StatusCase {
    const char* args;
    int status;
    bool closed;  // the program ended by itself (boxes on keep it open for an error)
    Setup setup = Setup::None;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class ExitStatuses : public testing::AppTest, public ::testing::WithParamInterface<StatusCase> {
protected:
    ExitStatuses() {
        AddTarget("Zindle 3.20");
        AddTarget("Twin - notes");
        AddTarget("Twin - letters");
        sim::WindowSetup hung;
        hung.title = "Hung";
        hung.hung = true;
        desktop.AddWindow(hung);
        AddTarget("Shy", sim::FocusBehaviour::Never);
        sim::WindowSetup elevated;
        elevated.title = "Elevated";
        elevated.higherRights = true;
        desktop.AddWindow(elevated);
        CloseOnAltF4(AddTarget("Closes on Alt+F4"), AddTarget("Behind"));
        desktop.SetKeyScan(U'q', kNoKey);  // a key this layout lacks
    }
};

TEST_P(ExitStatuses, SayWhatWentWrongFirst) {
    const StatusCase& c = GetParam();
    if (c.setup == Setup::CloseAfterOneSecond) desktop.Post([&] { Form().PostClose(); }, 1000);
    if (c.setup == Setup::ListFails) desktop.FailCall("EnumWindows", "no answer");
    EXPECT_EQ(RunProgramWith(c.args), c.status);
    EXPECT_EQ(Form().Closed(), c.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExitStatuses,
    ::testing::Values(
        // 0: everything was done (a preview, the window left open, nothing at all).
        StatusCase{"", 0, false}, StatusCase{"aZindle kab", 0, false}, StatusCase{"go aZindle kab", 0, true},
        StatusCase{"go d", 0, false}, StatusCase{"go \"\" d", 0, false},
        StatusCase{"go aTwin kab", 0, true},  // a guess, taken as before without ou+
        // 1: an error of no kind below: a character the layout has no key for.
        StatusCase{"go ob- aZindle kq", 1, true},
        // 2: the command line or a rune is malformed.
        StatusCase{"go", 2, false}, StatusCase{"Go", 2, false}, StatusCase{"go ox", 2, false},
        StatusCase{"go ou", 2, false}, StatusCase{"go aZindle wabc", 2, false},
        StatusCase{"go aZindle k{F4", 2, true}, StatusCase{"go aZindle k{nosuch}", 2, true},
        StatusCase{"go ob- aZindle \"k{BS -1}\"", 2, true}, StatusCase{"go ob- aZindle mq", 2, true},
        StatusCase{"go ob- aZindle \"mr(\"", 2, true}, StatusCase{"go ob- aZindle mi12x", 2, true},
        // 3: no window matched, the quiet "a?" included.
        StatusCase{"go a!x", 3, false}, StatusCase{"go a?x", 3, true}, StatusCase{"go a?x kab", 3, true},
        StatusCase{"go a?x a!nosuch kab", 3, true}, StatusCase{"go ax r", 3, false},
        StatusCase{"go ob- aZindle mpnosuch kab", 3, true},
        // 4: more than one matched, and ou+ refuses the guess.
        StatusCase{"go ob- ou+ aTwin kab", 4, true}, StatusCase{"go ob- ou+ a!Twin", 4, true},
        // 5: the target did not answer, or did not come to the front.
        StatusCase{"go ob- aHung kab", 5, true}, StatusCase{"go ob- aShy kab", 5, true},
        // 6: the focus left the target.
        StatusCase{"go ob- \"aCloses on\" k%{F4}x", 6, true},
        // 7: the system refused the keys.
        StatusCase{"go ob- aElevated kab", 7, true},
        // 8: stopped by a close message.
        StatusCase{"go aZindle w5000 kab", 8, true, Setup::CloseAfterOneSecond},
        // 9: the desktop could not list its windows.
        StatusCase{"go ob- aZindle kab", 9, true, Setup::ListFails},
        // The first failure's kind wins, whatever follows it.
        StatusCase{"go ob- ox a!x", 2, true}, StatusCase{"go ob- ax r ox", 3, true},
        StatusCase{"go ob- aZindle kq a!x", 1, true},
        StatusCase{"go ob- a!x w5000", 3, true, Setup::CloseAfterOneSecond}));

}  // namespace
}  // namespace vrisk
