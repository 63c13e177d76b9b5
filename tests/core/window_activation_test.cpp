// Finding a window by exact title or by text in its title, and activating it.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/sim_fixture.h"

namespace vrisk::testing {
namespace {

// Adds a window with the given title, hidden or not, to the simulated desktop and returns its id.
class WindowActivationTest : public SimTest {
protected:
    WindowId Add(const std::string& title, bool hidden = false) {
        sim::WindowSetup setup;
        setup.title = title;
        setup.hidden = hidden;
        return desktop.AddWindow(setup);
    }
};

// The partial match comes first in the list, yet the window whose title equals the name exactly is
// the one chosen.
TEST_F(WindowActivationTest, AnExactTitleWinsOverAnEarlierPartialMatch) {
    Add("Editor - Zindle 3.20");
    const WindowId exact = Add("Zindle 3.20");
    FindTargetWindow("Zindle 3.20");
    EXPECT_EQ(FoundWindow, exact);
}

// A hidden window still matches and, being the first partial match, wins; "zindle" misses because
// case counts; "3.20 [2" matches only the window added after first, which this test expects at id
// first + 0x10.
TEST_F(WindowActivationTest, PartialMatchesAreCaseSensitiveAndTheFirstWins) {
    Add("Calculator");
    const WindowId first = Add("notes - Zindle 3.20 [1]", /*hidden=*/true);
    Add("more - Zindle 3.20 [2]");
    const struct {
        const char* name;
        WindowId found;
    } cases[] = {{"Zindle", first}, {"zindle", 0}, {"3.20 [2", first + 0x10}, {"Nothing", 0}};
    for (const auto& c : cases) {
        FindTargetWindow(c.name);
        EXPECT_EQ(FoundWindow, c.found) << c.name;
    }
}

// Matching works on characters in any script; the lowercase Cyrillic name misses the title that
// starts with a capital letter.
TEST_F(WindowActivationTest, TitlesInAnyScriptAreFoundExactlyAndByText) {
    const WindowId cyrillic = Add("\u0411\u043b\u043e\u043a\u043d\u043e\u0442");                 // Блокнот
    const WindowId japanese = Add("\u7121\u984c - \u30e1\u30e2\u5e33");                           // 無題 - メモ帳
    const WindowId mixed = Add("Gr\u00fc\u00dfe \u2014 5 \u20ac");                                // Grüße — 5 €
    const struct {
        const char* name;
        WindowId found;
    } cases[] = {
        {"\u0411\u043b\u043e\u043a\u043d\u043e\u0442", cyrillic},
        {"\u30e1\u30e2", japanese},
        {"\u00fc\u00dfe \u2014", mixed},
        {"\u20ac", mixed},
        {"\u0431\u043b\u043e\u043a", 0},  // the search is case-sensitive in every script
    };
    for (const auto& c : cases) {
        FindTargetWindow(c.name);
        EXPECT_EQ(FoundWindow, c.found) << c.name;
    }
}

// 255 two-byte characters followed by "abcd" make 259 characters, so "abcd" falls inside the
// searched part and "abcdX" does not; a cut at 259 bytes would land inside the run of é and match
// neither.
TEST_F(WindowActivationTest, OnlyTheFirst259CharactersOfATitleAreSearchedNotBytes) {
    std::string title;
    for (int i = 0; i < 255; ++i) title += "\u00e9";
    Add(title + "abcdXYZ");
    FindTargetWindow("abcd");
    EXPECT_NE(FoundWindow, 0u);
    FindTargetWindow("abcdX");
    EXPECT_EQ(FoundWindow, 0u);
}

// An empty name is no name: it must not pick some untitled window.
TEST_F(WindowActivationTest, AnEmptyNameFindsNoWindowNotEvenAnUntitledOne) {
    Add("Calculator");
    Add("");
    // FoundWindow is set to a nonzero value first, so the test shows an empty search resets it to
    // 0 rather than leaving it as it was.
    FoundWindow = 0x123;
    FindTargetWindow("");
    EXPECT_EQ(FoundWindow, 0u);
    EXPECT_FALSE(AppActivateContains(""));
    EXPECT_FALSE(appRestoreContains(""));
    EXPECT_TRUE(desktop.Activations().empty());
}

// A target that stops answering costs one timeout, and the activation fails;
// the window is still found, so a caller can tell it from one that has gone.
TEST_F(WindowActivationTest, AHungTargetFailsTheActivationAfterOneTimeout) {
    // Activating a hung window waits one kActivationTimeoutMs and returns false, records no
    // activation step, and still leaves FoundWindow on that window; once the window answers again,
    // activation succeeds.
    const WindowId hung = Add("Hung editor");
    desktop.SetHung(hung, true);
    EXPECT_FALSE(AppActivateContains("Hung"));
    EXPECT_EQ(FoundWindow, hung);
    EXPECT_EQ(desktop.Now(), kActivationTimeoutMs);
    EXPECT_TRUE(desktop.Activations().empty()) << "nothing after the message that timed out";
    desktop.SetHung(hung, false);
    EXPECT_TRUE(AppActivateContains("Hung"));
}

// The same limit as above with one-byte characters: 255 dots plus "abcd" are exactly 259.
TEST_F(WindowActivationTest, OnlyTheFirst259CharactersOfATitleAreSearched) {
    const std::string title = std::string(255, '.') + "abcdXYZ";
    Add(title);
    FindTargetWindow("abcd");
    EXPECT_NE(FoundWindow, 0u);
    FindTargetWindow("abcdX");
    EXPECT_EQ(FoundWindow, 0u);
}

// Activating a minimised window sends, in order, a hot-key system command, a restore system
// command and a foreground request, all to that window; it ends up shown normally and in the
// foreground.
TEST_F(WindowActivationTest, ActivationSendsHotKeyRestoreThenForeground) {
    Add("Other");
    sim::WindowSetup setup;
    setup.title = "Zindle 3.20";
    setup.state = sim::ShowState::Minimised;
    const WindowId target = desktop.AddWindow(setup);
    EXPECT_TRUE(AppActivateContains("Zindle"));
    ASSERT_EQ(desktop.Activations().size(), 3u);
    EXPECT_EQ(desktop.Activations()[0].kind, sim::ActivationKind::SysCommandHotKey);
    EXPECT_EQ(desktop.Activations()[1].kind, sim::ActivationKind::SysCommandRestore);
    EXPECT_EQ(desktop.Activations()[2].kind, sim::ActivationKind::SetForeground);
    for (const auto& a : desktop.Activations()) EXPECT_EQ(a.window, target);
    EXPECT_EQ(desktop.Window(target).state, sim::ShowState::Normal);
    EXPECT_EQ(desktop.GetForegroundWindow(), target);
}

// A restore sends only a ShowWindowRestore: the maximised window becomes normal and the foreground
// window is left unchanged.
TEST_F(WindowActivationTest, RestoreOnlyRestores) {
    sim::WindowSetup setup;
    setup.title = "Zindle 3.20";
    setup.state = sim::ShowState::Maximised;
    const WindowId target = desktop.AddWindow(setup);
    EXPECT_TRUE(appRestoreContains("Zindle"));
    ASSERT_EQ(desktop.Activations().size(), 1u);
    EXPECT_EQ(desktop.Activations()[0].kind, sim::ActivationKind::ShowWindowRestore);
    EXPECT_EQ(desktop.Window(target).state, sim::ShowState::Normal);
    EXPECT_EQ(desktop.GetForegroundWindow(), 0u);
}

// With no match, both calls clear a leftover FoundWindow to 0 and activate nothing.
TEST_F(WindowActivationTest, NothingFoundMeansFalseAndNoWindow) {
    Add("Calculator");
    FoundWindow = 0x1234;
    EXPECT_FALSE(AppActivateContains("Zindle"));
    EXPECT_EQ(FoundWindow, 0u);
    EXPECT_FALSE(appRestoreContains("Zindle"));
    EXPECT_EQ(FoundWindow, 0u);
    EXPECT_TRUE(desktop.Activations().empty());
}

// The window disappears when the clock reaches 500, so after the advance it is no longer found.
TEST_F(WindowActivationTest, AWindowThatHasGoneIsNotFound) {
    sim::WindowSetup setup;
    setup.title = "Zindle 3.20";
    setup.vanishesAt = 500;
    desktop.AddWindow(setup);
    EXPECT_TRUE(AppActivateContains("Zindle"));
    desktop.Advance(500);
    EXPECT_FALSE(AppActivateContains("Zindle"));
}

// A list that could not be read is not "no such window": a caller that took
// it for one would report a "z" wait as done. An activation that fails is.
TEST_F(WindowActivationTest, AListThatCannotBeReadIsAnErrorNamingItsCauseNotAMiss) {
    // Each of the three listing calls is made to fail in turn on a separate desktop; both
    // operations must throw WindowListError carrying the call's cause, clear FoundWindow, and
    // neither activate a window nor show a message box.
    for (const char* call : {"FindWindowW", "EnumWindows", "GetWindowTextW"}) {
        sim::SimDesktop failing;
        host::SetSystem(&failing);
        sim::WindowSetup window;
        window.title = "Zindle 3.20 - notes";
        failing.AddWindow(window);
        failing.FailCall(call, "the server went away");
        FoundWindow = 0x1234;
        for (bool (*operation)(const std::string&) : {AppActivateContains, appRestoreContains}) {
            try {
                operation("Zindle");
                ADD_FAILURE() << call << ": no error";
            } catch (const WindowListError& error) {
                EXPECT_STREQ(error.what(), "couldn't list the windows: the server went away") << call;
            }
            EXPECT_EQ(FoundWindow, 0u) << call;
        }
        EXPECT_TRUE(failing.Activations().empty()) << call;
        EXPECT_TRUE(failing.Boxes().empty()) << call;
        // Points the host back at the fixture's desktop so that the next round and the rest of the
        // test use it.
        host::SetSystem(&desktop);
    }
    // Here only the activation message fails: the window is found, so the call returns false
    // rather than throwing, and FoundWindow stays set.
    Add("Zindle 3.20 - notes");
    desktop.FailCall("SendSysCommand", "no answer");
    EXPECT_FALSE(AppActivateContains("Zindle")) << "a window found and not activated is a failed activation";
    EXPECT_NE(FoundWindow, 0u);
}

}  // namespace
}  // namespace vrisk::testing
