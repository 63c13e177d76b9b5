// Finding the target by more than its title ("m" items), and refusing a
// guess ("ou+"): a table of windows and the window each target finds.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "keys/target_criteria.h"
#include "tests/core/sim_fixture.h"

namespace vrisk::testing {
namespace {

constexpr int kNone = -1;       // no window matches
constexpr int kAmbiguous = -2;  // the guess is refused

struct MatchCase {
    const char* name;
    std::vector<const char*> criteria;
    bool refuseGuess;
    int found;  // index into the desktop's windows, kNone or kAmbiguous
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
    for (const char* item : c.criteria) *os << ' ' << item;
    if (c.refuseGuess) *os << " ou+";
}

// Front to back, as the host lists them.
class Desktop : public SimTest {
protected:
    Desktop() {
        Add("Untitled Document 1 - gedit", {"gedit", "Gedit"}, "gedit", 100);
        Add("Untitled Document 1 - gedit", {"gedit", "Gedit"}, "gedit", 101);
        Add("Untitled - Notepad", {"Notepad", "notepad.exe"}, "notepad.exe", 200);
        Add("Untitled", {"xterm", "XTerm"}, "xterm", 300);
        Add("Page - Mozilla Firefox", {"Navigator", "firefox"}, "firefox", 400);
        Add("Untitled - helper", {}, "", 500, /*hidden=*/true);
    }
    ~Desktop() override {
        Criteria.Clear();
        RefuseGuess = false;
    }
    void Add(const std::string& title, std::vector<std::string> program, std::string executable,
             std::uint32_t process, bool hidden = false) {
        sim::WindowSetup setup;
        setup.title = title;
        setup.program = std::move(program);
        setup.executable = std::move(executable);
        setup.process = process;
        setup.hidden = hidden;
        windows.push_back(desktop.AddWindow(setup));
    }
    std::vector<WindowId> windows;
};

class Matching : public Desktop, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(Matching, FindsTheWindowThatMeetsEveryCriterion) {
    const MatchCase& c = GetParam();
    for (const char* item : c.criteria) Criteria.Add(item);
    RefuseGuess = c.refuseGuess;
    if (c.found == kAmbiguous) {
        EXPECT_THROW(FindTargetWindow(c.name), TargetError);
        EXPECT_EQ(FoundWindow, 0u);
        return;
    }
    FindTargetWindow(c.name);
    EXPECT_EQ(FoundWindow, c.found == kNone ? 0u : windows[static_cast<std::size_t>(c.found)]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Matching,
    ::testing::Values(
        // The title alone, as before: the exact title first, else the first that holds it.
        MatchCase{"Untitled", {}, false, 3}, MatchCase{"Untitled Document", {}, false, 0},
        MatchCase{"", {}, false, kNone},
        // Refusing a guess: exact titles count first, a hidden window too.
        MatchCase{"Untitled", {}, true, 3}, MatchCase{"Untitled Document", {}, true, kAmbiguous},
        MatchCase{"- helper", {}, true, 5},
        // The program: any of its names, ASCII case ignored.
        MatchCase{"Untitled", {"mpgedit"}, false, 0}, MatchCase{"Untitled", {"mpGEDIT"}, false, 0},
        MatchCase{"Untitled", {"mpgedit"}, true, kAmbiguous}, MatchCase{"", {"mpnotepad.exe"}, false, 2},
        MatchCase{"", {"mpNotepad"}, false, 2}, MatchCase{"Notepad", {"mpgedit"}, false, kNone},
        // The executable, and the process.
        MatchCase{"", {"mxNOTEPAD.EXE"}, false, 2}, MatchCase{"", {"mxnotepad"}, false, kNone},
        MatchCase{"Untitled Document", {"mi101"}, true, 1}, MatchCase{"", {"mxgedit", "mi101"}, false, 1},
        MatchCase{"", {"mi999"}, false, kNone},
        // A pattern found in the title; with a name, both must hold.
        MatchCase{"", {"mr- Mozilla Firefox$"}, false, 4}, MatchCase{"Untitled", {"mr^Untitled$"}, false, 3},
        MatchCase{"Notepad", {"mr^Untitled"}, false, 2}, MatchCase{"", {"mr^untitled"}, false, kNone},
        MatchCase{"", {"mrDocument [0-9]$"}, false, kNone},
        MatchCase{"", {"mrDocument [0-9] ", "mpgedit"}, true, kAmbiguous},
        // No name and criteria alone: every window that meets them is as good as another.
        MatchCase{"", {"mpgedit"}, false, 0}, MatchCase{"", {"mpxterm", "mxxterm", "mi300"}, true, 3}));

TEST_F(Desktop, ARefusedGuessNamesTheTargetAndListsEachWindow) {
    Criteria.Add("mpgedit");
    RefuseGuess = true;
    desktop.SetForeground(windows[1]);
    try {
        FindTargetWindow("Untitled");
        FAIL() << "the guess was taken";
    } catch (const TargetError& error) {
        EXPECT_EQ(error.status(), host::ExitStatus::Ambiguous);
        EXPECT_STREQ(error.what(), "2 windows match \"Untitled\" mpgedit");
        EXPECT_EQ(error.details(),
                  (std::vector<std::string>{"0x00000100  pid 100  program gedit,Gedit  \"Untitled Document 1 - gedit\"",
                                            "0x00000110  pid 101  program gedit,Gedit  \"Untitled Document 1 - gedit\""}));
    }
    EXPECT_TRUE(desktop.Activations().empty()) << "nothing is activated, so nothing is sent";
}

TEST_F(Desktop, ACriterionThatIsNoneOrThatTheDesktopCannotTellIsAnErrorNamingIt) {
    const struct {
        const char* item;
        host::ExitStatus status;
        const char* message;
    } cases[] = {
        {"m", host::ExitStatus::Malformed, "\"m\": not a criterion (mp, mx, mi or mr)"},
        {"mq1", host::ExitStatus::Malformed, "\"mq1\": not a criterion (mp, mx, mi or mr)"},
        {"mp", host::ExitStatus::Malformed, "\"mp\": names no program"},
        {"mx", host::ExitStatus::Malformed, "\"mx\": names no executable"},
        {"mi", host::ExitStatus::Malformed, "\"mi\": not a process id"},
        {"mi0", host::ExitStatus::Malformed, "\"mi0\": not a process id"},
        {"mi-4", host::ExitStatus::Malformed, "\"mi-4\": not a process id"},
        {"mi12x", host::ExitStatus::Malformed, "\"mi12x\": not a process id"},
        {"mi4294967296", host::ExitStatus::Malformed, "\"mi4294967296\": not a process id"},
        {"mr", host::ExitStatus::Malformed, "\"mr\": an empty pattern"},
    };
    for (const auto& c : cases) {
        try {
            Criteria.Add(c.item);
            ADD_FAILURE() << c.item << " was taken";
        } catch (const TargetError& error) {
            EXPECT_EQ(error.status(), c.status) << c.item;
            EXPECT_STREQ(error.what(), c.message) << c.item;
        }
    }
    EXPECT_THROW(Criteria.Add("mr(unclosed"), TargetError);
    EXPECT_FALSE(Criteria.Any()) << "no criterion was added";

    desktop.SetCannotTell(host::System::WindowFact::ProcessId);
    host::SetBackendName("simulated desktop");
    try {
        Criteria.Add("mi100");
        ADD_FAILURE() << "a process id was taken on a desktop that cannot tell one";
    } catch (const TargetError& error) {
        EXPECT_EQ(error.status(), host::ExitStatus::Failed);
        EXPECT_STREQ(error.what(), "\"mi100\": the simulated desktop back end cannot tell a window's process id");
    }
    host::SetBackendName("");
    Criteria.Add("mpgedit");  // what it can tell still works
    EXPECT_TRUE(Criteria.Any());
}

// A host that fails while telling what a window belongs to fails the search
// as its window list would: it is not "no such window".
TEST_F(Desktop, AHostThatCannotSayWhatAWindowBelongsToFailsTheSearch) {
    Criteria.Add("mpgedit");
    desktop.FailCall("ProgramNamesOf", "the server went away");
    EXPECT_THROW(FindTargetWindow("Untitled"), WindowListError);
}

}  // namespace
}  // namespace vrisk::testing
