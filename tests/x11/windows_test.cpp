// The windows of X11System on a real server, with openbox and without a
// window manager: listing, titles, lookup, activation and focus, restore,
// owners, hung and vanished windows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/x11/x11_fixture.h"

#include <X11/Xatom.h>

namespace vrisk::x11test {
namespace {

using host::SysCommand;
using host::x11::X11System;

// Each helper re-reads the listing or the window's properties on every call, so EXPECT_EVENTUALLY
// can poll them until the server catches up.
class WindowsTest : public X11Test {
protected:
    // Returns true from every visit so the walk never stops early, which keeps the listing's full
    // order.
    std::vector<WindowId> Listed(X11System& sys) {
        std::vector<WindowId> windows;
        sys.EnumWindows([&](WindowId w) {
            windows.push_back(w);
            return true;
        });
        return windows;
    }
    // Whether `upper` comes before `lower` in the listing.
    bool ListedAbove(X11System& sys, Window upper, Window lower) {
        const auto list = Listed(sys);
        // Both windows must be present, and the earlier position counts as above. With the list
        // {B, A}, ListedAbove(B, A) is true, ListedAbove(A, B) is false, and either is false if a
        // window is missing.
        const auto u = std::find(list.begin(), list.end(), upper), l = std::find(list.begin(), list.end(), lower);
        return u != list.end() && l != list.end() && u < l;
    }
    bool IsListed(X11System& sys, Window w) {
        const auto list = Listed(sys);
        return std::find(list.begin(), list.end(), w) != list.end();
    }
    // A client message to the root, as a pager sends it.
    void SendToRoot(Window w, const char* type, long l0, long l1 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = display_->atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[3] = 2;
        // Sending to the root with both substructure masks reaches a manager that redirects the
        // root. XSync makes the request reach the server before the test reads any state.
        XSendEvent(display_->get(), display_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_->get(), False);
    }
    // A missing _NET_WM_STATE reads as an empty list, so the result is false.
    bool HasState(Window w, const char* state) {
        const auto states = display_->NetWmState(w);
        return std::find(states.begin(), states.end(), display_->atom(state)) != states.end();
    }
};

// name is the gtest name suffix, title and options start the program, and expected is what
// GetWindowTextW must return.
struct TitleCase {
    const char* name;
    std::string title;
    std::vector<std::string> options;
    std::string expected;
};

class Titles : public WindowsTest, public ::testing::WithParamInterface<TitleCase> {};

// Both directions are checked: the title read back as UTF-8, and a lookup by the full original
// title, which must succeed even when the read-back is cut short.
TEST_P(Titles, ReadAsUtf8AndFoundExactly) {
    const TitleCase& c = GetParam();
    X11System sys;
    Keylog target(c.title, c.options);
    EXPECT_EQ(sys.GetWindowTextW(target.window()), c.expected);
    EXPECT_EQ(sys.FindWindowW(c.title), target.window());
}

// Repeat("é", 300) is 300 two-byte characters, 600 bytes. The Long case expects exactly 259 of
// them back.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The name lambda gives each case its own test name, such as
// Kinds/Titles.ReadAsUtf8AndFoundExactly/Long.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Titles,
    ::testing::Values(TitleCase{"NetWmNameUtf8", "vrisk Ünïcödé 日本 window", {}, "vrisk Ünïcödé 日本 window"},
                      TitleCase{"WmNameLatin1", "vrisk café crème", {"--latin1-name"}, "vrisk café crème"},
                      // Cut as Windows cuts its titles, but never inside a character.
                      TitleCase{"Long", Repeat("é", 300), {}, Repeat("é", 259)}),
    [](const auto& p) { return std::string(p.param.name); });

// FindWindowW returns 0 for a prefix and for an unknown title. A substring search is left to the
// caller, which walks EnumWindows and stops at the first match by returning false.
TEST_F(WindowsTest, FindsExactTitlesAndListsTheRestForSubstrings) {
    X11System sys;
    Keylog target("vrisk find me: alpha");
    EXPECT_EQ(sys.FindWindowW("vrisk find me"), 0u) << "FindWindowW matches whole titles only";
    EXPECT_EQ(sys.FindWindowW("vrisk no such window"), 0u);
    WindowId found = 0;
    sys.EnumWindows([&](WindowId w) {
        if (sys.GetWindowTextW(w).find("find me") == std::string::npos) return true;
        found = w;
        return false;
    });
    EXPECT_EQ(found, target.window());

    int visits = 0;
    // The comma expression counts the visit and then yields false, so exactly one visit shows that
    // the walk stops at the first false.
    sys.EnumWindows([&](WindowId) { return ++visits, false; });
    EXPECT_EQ(visits, 1) << "the walk goes on after visit returned false";
    // An exception thrown by the visitor must come out of EnumWindows with its type intact.
    EXPECT_THROW(sys.EnumWindows([](WindowId) -> bool { throw std::runtime_error("from visit"); }),
                 std::runtime_error);
}

// A window mapped later is expected above an earlier one. After Focus, the activated window must
// move above the other.
TEST_F(WindowsTest, ListsTopFirstAndFollowsActivation) {
    X11System sys;
    Keylog lower("vrisk stacked first");
    Keylog upper("vrisk stacked second");
    EXPECT_EVENTUALLY(ListedAbove(sys, upper.window(), lower.window()), "the window mapped last to be listed first");
    Focus(sys, lower.window());
    EXPECT_EVENTUALLY(ListedAbove(sys, lower.window(), upper.window()), "the activated window to be listed first");
}

// A manager updates its two client lists one after the other: a window it has
// just taken on may be in _NET_CLIENT_LIST only, and is still found.
TEST_F(WindowsTest, AWindowTheManagerHasNotStackedYetIsListedFirst) {
    if (SessionHasWindowManager()) GTEST_SKIP() << "stands in for a manager: needs the session without one";
    Keylog stacked("vrisk stacked already");
    Keylog newest("vrisk not stacked yet");
    Display* d = display_->get();
    const Window root = display_->root();
    // This window plays the manager's supporting window. The check property on both it and the
    // root is what makes the session look managed.
    const Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    // Removes the fake manager at scope exit, even after an early return. Otherwise later tests
    // would fail X11Test::SetUp's check that no manager runs in this session.
    struct Undo {
        TestDisplay& display;
        Window check;
        ~Undo() {
            for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
                XDeleteProperty(display.get(), display.root(), display.atom(name));
            XDestroyWindow(display.get(), check);
            XSync(display.get(), False);
        }
    } undo{*display_, check};
    // Writes window ids as a 32-bit XA_WINDOW property. Xlib expects format-32 data as an array of
    // long.
    const auto set = [&](Window w, const char* name, std::vector<long> windows) {
        XChangeProperty(d, w, display_->atom(name), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    };
    set(check, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)});
    set(root, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check)});
    set(root, "_NET_CLIENT_LIST", {static_cast<long>(stacked.window()), static_cast<long>(newest.window())});
    set(root, "_NET_CLIENT_LIST_STACKING", {static_cast<long>(stacked.window())});
    // The properties must reach the server before X11System opens its own connection and reads
    // them.
    XSync(d, False);
    X11System sys;
    // newest appears only in _NET_CLIENT_LIST and stacked appears in both lists. The unstacked
    // window is expected first, followed by the stacking order.
    EXPECT_EQ(Listed(sys), (std::vector<WindowId>{newest.window(), stacked.window()}));
    EXPECT_EQ(sys.FindWindowW("vrisk not stacked yet"), newest.window());
}

TEST_F(WindowsTest, HiddenWindowsAreListed) {
    X11System sys;
    // Under openbox the program starts minimised, and without a manager it stays unmapped. Either
    // way it must be listed while not viewable.
    const std::string start = SessionHasWindowManager() ? "iconic" : "unmapped";
    Keylog hidden("vrisk hidden window", {"--start", start});
    EXPECT_EVENTUALLY(IsListed(sys, hidden.window()), "the " + start + " window in the listing");
    EXPECT_FALSE(display_->Viewable(hidden.window()));
}

TEST_F(WindowsTest, ActivationMovesTheFocusBetweenPrograms) {
    X11System sys;
    Keylog first("vrisk focus first");
    Keylog second("vrisk focus second");
    // Going first, second, first checks that the focus can return to a program that has already
    // had it.
    for (const Keylog* target : {&first, &second, &first}) {
        Focus(sys, target->window());
        char line[64];
        // Builds the program's own log line from the id in hex, so the wait is on the program
        // seeing the focus, not just the server.
        std::snprintf(line, sizeof line, "focus in 0x%lx", target->window());
        EXPECT_EVENTUALLY(target->Logged(line), std::string("\"") + line + "\" in the target's log");
    }
}

// A program that takes the focus itself (WM_TAKE_FOCUS), and late.
TEST_F(WindowsTest, SlowTargetGetsTheFocusLate) {
    X11System sys;
    Keylog other("vrisk not slow");
    // The --focus-delay option makes this program answer the focus request late. The test requires
    // only that it ends up in the foreground.
    Keylog slow("vrisk slow to focus", {"--focus-delay", "300"});
    Focus(sys, other.window());
    // The third argument is the timeout the call may spend. The hung-program test passes 300 and
    // expects failure within it.
    EXPECT_TRUE(sys.SendSysCommand(slow.window(), SysCommand::HotKey, 2000));
    EXPECT_TRUE(sys.SetForegroundWindow(slow.window()));
    EXPECT_EVENTUALLY(sys.GetForegroundWindow() == slow.window(), "the slow window to take the focus");
}

struct RestoreCase {
    const char* name;
    // Chooses which of the two entry points performs the restore, so each test runs once per entry
    // point.
    bool sysCommand;  // SendSysCommand(Restore), else ShowWindow(9)
};

class Restoring : public WindowsTest, public ::testing::WithParamInterface<RestoreCase> {
protected:
    bool Restore(X11System& sys, Window w) {
        return GetParam().sysCommand ? sys.SendSysCommand(w, SysCommand::Restore, 2000)
                                     : sys.ShowWindow(w, host::kSwRestore);
    }
};

TEST_P(Restoring, BringsBackAMinimisedWindow) {
    X11System sys;
    const std::string start = SessionHasWindowManager() ? "iconic" : "unmapped";
    Keylog target("vrisk minimised window", {"--start", start});
    // Asserted rather than expected, so the restore is only tried from a listed, hidden state.
    ASSERT_EVENTUALLY(IsListed(sys, target.window()), "the window in the listing");
    ASSERT_FALSE(display_->Viewable(target.window()));
    EXPECT_TRUE(Restore(sys, target.window()));
    EXPECT_EVENTUALLY(display_->Viewable(target.window()), "the window to be shown again");
    // Being viewable is not enough: the manager's HIDDEN state must also be cleared.
    EXPECT_EVENTUALLY(!HasState(target.window(), "_NET_WM_STATE_HIDDEN"), "HIDDEN to go");
}

TEST_P(Restoring, UnmaximisesAWindow) {
    // Maximised states exist only under a manager.
    SKIP_WITHOUT_WINDOW_MANAGER();
    X11System sys;
    Keylog target("vrisk maximised window", {"--start", "maximized"});
    // Only the vertical state is awaited before the restore. Afterwards both states must be gone.
    ASSERT_EVENTUALLY(HasState(target.window(), "_NET_WM_STATE_MAXIMIZED_VERT"), "the window to be maximised");
    EXPECT_TRUE(Restore(sys, target.window()));
    EXPECT_EVENTUALLY(!HasState(target.window(), "_NET_WM_STATE_MAXIMIZED_VERT") &&
                          !HasState(target.window(), "_NET_WM_STATE_MAXIMIZED_HORZ"),
                      "the maximised states to go");
}

INSTANTIATE_TEST_SUITE_P(Calls, Restoring,
                         ::testing::Values(RestoreCase{"SendSysCommand", true}, RestoreCase{"ShowWindow", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Windows vanish between two calls: every call answers "no window", and the
// connection lives on.
TEST_F(WindowsTest, VanishedWindowFailsSoftly) {
    X11System sys;
    Keylog target("vrisk vanishing window");
    const Window gone = target.window();
    // After Kill the id is stale. The loop also tries an arbitrary id that the test treats as
    // naming no window.
    target.Kill();
    ASSERT_EVENTUALLY(!IsListed(sys, gone), "the killed program's window to go");
    for (const WindowId w : {static_cast<WindowId>(gone), WindowId{0x1FFFFFFF}}) {
        EXPECT_EQ(sys.GetWindowTextW(w), "");
        EXPECT_FALSE(sys.SendSysCommand(w, SysCommand::HotKey, 500));
        EXPECT_FALSE(sys.SendSysCommand(w, SysCommand::Restore, 500));
        EXPECT_FALSE(sys.SetForegroundWindow(w));
        EXPECT_FALSE(sys.ShowWindow(w, host::kSwRestore));
        // pid starts at 1, so reading 0 afterwards shows that a failing call still writes its out
        // parameter.
        std::uint32_t pid = 1;
        EXPECT_EQ(sys.GetWindowThreadProcessId(w, &pid), 0u);
        EXPECT_EQ(pid, 0u);
    }
    // Finding a new program's window afterwards shows the same X11System connection survived the
    // earlier errors.
    Keylog after("vrisk after the vanished one");
    EXPECT_EQ(sys.FindWindowW("vrisk after the vanished one"), after.window());
}

// A global because an Xlib error handler gets no user data. It is reset at the start of the test
// that uses it.
int foreignErrors = 0;
// Xlib ignores the handler's return value. Counting is all this handler does.
int CountForeignError(Display*, XErrorEvent*) {
    ++foreignErrors;
    return 0;
}

// GTK installs its own handler for its connection in the same process: ours
// must pass other connections' errors on to it, and keep our own.
TEST_F(WindowsTest, ErrorsOfOtherConnectionsGoToTheHandlerBefore) {
    foreignErrors = 0;
    // Installed before X11System exists, so it is the handler already in place when X11System
    // starts.
    const XErrorHandler before = XSetErrorHandler(CountForeignError);
    {
        X11System sys;
        // Errors on X11System's own connection from a bad id must be kept by X11System, so the
        // count stays 0.
        EXPECT_EQ(sys.GetWindowTextW(0x1FFFFFFF), "");
        EXPECT_FALSE(sys.SetForegroundWindow(0x1FFFFFFF));
        EXPECT_EQ(foreignErrors, 0) << "our own errors reached the other handler";
        // The fixture's separate connection raises an error here. XSync forces it to arrive, and
        // it must reach CountForeignError exactly once.
        XMapWindow(display_->get(), 0x1FFFFFFF);
        XSync(display_->get(), False);
        EXPECT_EQ(foreignErrors, 1) << "another connection's error did not reach its handler";
    }
    // Puts the earlier handler back so later tests run with it.
    XSetErrorHandler(before);
}

TEST_F(WindowsTest, DialogsAndWindowsOfTheSameProgram) {
    X11System sys;
    Keylog program("vrisk owner main", {"--dialog", "vrisk owner dialog", "--second", "vrisk owner second"});
    struct Case {
        const char* name;
        Window window;
        Window leader;
    };
    // The main window and its dialog share the main window as leader. The second top-level window
    // is its own leader but has the same pid.
    for (const Case c : {Case{"main", program.window(), program.window()},
                         Case{"dialog", program.dialog(), program.window()},
                         Case{"second", program.second(), program.second()}}) {
        std::uint32_t pid = 0;
        EXPECT_EQ(sys.GetWindowThreadProcessId(c.window, &pid), c.leader) << c.name;
        EXPECT_EQ(pid, static_cast<std::uint32_t>(program.pid())) << c.name;
    }
    // The focus on the dialog is the focus on the program.
    Focus(sys, program.dialog());
    // nullptr is accepted for the pid. The leader of the foreground is the main window even though
    // the dialog got the focus.
    EXPECT_EQ(sys.GetWindowThreadProcessId(sys.GetForegroundWindow(), nullptr), program.window());
}

TEST_F(WindowsTest, AWindowWithoutPidIsItsOwnProgramsAndNoOneElses) {
    X11System sys;
    // Formats the id in hex without a 0x prefix, the form passed to --transient-for.
    const auto hex = [](Window w) {
        char text[32];
        std::snprintf(text, sizeof text, "%lx", w);
        return std::string(text);
    };
    // pid starts at 0 and the call's result is ignored, so a failed lookup reads as 0.
    const auto processOf = [&](Window w) {
        std::uint32_t pid = 0;
        sys.GetWindowThreadProcessId(w, &pid);
        return pid;
    };
    Keylog withPid("vrisk owner with pid");
    Keylog pidless("vrisk without pid", {"--no-pid", "--dialog", "vrisk without pid dialog"});
    // Other programs' windows with no pid, transient for each of them.
    Keylog intoWithPid("vrisk stranger 1", {"--no-pid", "--transient-for", hex(withPid.window())});
    Keylog intoPidless("vrisk stranger 2", {"--no-pid", "--transient-for", hex(pidless.window())});

    const std::uint32_t own = processOf(pidless.window());
    // A pid_t is a positive int, so no real pid sets the top bit of a 32-bit value. Pidless
    // windows are expected to carry a value with that bit set.
    EXPECT_NE(own & 0x80000000u, 0u) << "a pidless window's value is one no pid has";
    // A pidless window is its own leader, and its dialog shares both its value and its leader.
    EXPECT_EQ(sys.GetWindowThreadProcessId(pidless.window(), nullptr), pidless.window());
    EXPECT_EQ(processOf(pidless.dialog()), own) << "its own dialog";
    EXPECT_EQ(sys.GetWindowThreadProcessId(pidless.dialog(), nullptr), pidless.window());
    // A stranger transient for another program's window must get neither that program's pid nor
    // the pidless program's value. It gets its own top-bit value instead.
    EXPECT_NE(processOf(intoWithPid.window()), static_cast<std::uint32_t>(withPid.pid()))
        << "a stranger transient for a window with a pid borrowed it";
    EXPECT_NE(processOf(intoWithPid.window()) & 0x80000000u, 0u);
    EXPECT_NE(processOf(intoPidless.window()), own) << "a stranger transient for a pidless window passed for its program";
}

TEST_F(WindowsTest, HungProgramFailsActivationWithinTheTimeout) {
    X11System sys;
    Keylog answering("vrisk answering window");
    Keylog hung("vrisk hung window", {"--hung"});
    // Checks that the command succeeds for a program that answers, so the failures below come from
    // the hang alone.
    EXPECT_TRUE(sys.SendSysCommand(answering.window(), SysCommand::HotKey, 2000));
    for (const SysCommand command : {SysCommand::HotKey, SysCommand::Restore}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sys.SendSysCommand(hung.window(), command, 300));
        // Not a measure of speed: a guard against waiting for ever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "SendSysCommand did not give up";
    }
}

// Without a manager the focus can be PointerRoot (keys go to the window under
// the pointer) or None.
TEST_F(WindowsTest, FocusFollowsThePointerOrIsNone) {
    if (SessionHasWindowManager()) GTEST_SKIP() << "the window manager owns the focus in this session";
    X11System sys;
    Keylog target("vrisk under the pointer");
    // Puts the pointer at (150, 100) relative to the target window, so under PointerRoot the
    // target is the window under the pointer.
    XWarpPointer(display_->get(), None, target.window(), 0, 0, 0, 0, 150, 100);
    XSetInputFocus(display_->get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_->get(), False);
    EXPECT_EQ(sys.GetForegroundWindow(), target.window());
    XSetInputFocus(display_->get(), None, RevertToNone, CurrentTime);
    XSync(display_->get(), False);
    // With the focus None there is no foreground window, and the call reports 0.
    EXPECT_EQ(sys.GetForegroundWindow(), 0u);
}

TEST_F(WindowsTest, ActivationSwitchesToTheWindowsDesktop) {
    SKIP_WITHOUT_WINDOW_MANAGER();
    const auto desktops = display_->Longs(display_->root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL);
    // Needs at least two desktops to move the window away from the shown one.
    if (desktops.empty() || desktops[0] < 2) GTEST_SKIP() << "the window manager has only one desktop";
    X11System sys;
    Keylog target("vrisk on another desktop");
    // Desktop indexes start at 0, so index 1 is the second desktop, which the messages call
    // desktop 2.
    SendToRoot(target.window(), "_NET_WM_DESKTOP", 1);
    ASSERT_EVENTUALLY(display_->Longs(target.window(), "_NET_WM_DESKTOP", XA_CARDINAL) == std::vector<unsigned long>{1},
                      "the window to move to desktop 2");
    // Shows desktop index 0, so the target sits on a desktop that is not shown.
    SendToRoot(display_->root(), "_NET_CURRENT_DESKTOP", 0);
    ASSERT_EVENTUALLY(display_->Longs(display_->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL) ==
                          std::vector<unsigned long>{0},
                      "desktop 1 to be shown");
    Focus(sys, target.window());
    // Checked at once, because Focus has already waited for the focus to land.
    EXPECT_EQ(display_->Longs(display_->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL), std::vector<unsigned long>{1});
    // Returns to the first desktop so that later tests start there.
    SendToRoot(display_->root(), "_NET_CURRENT_DESKTOP", 0);
}

}  // namespace
}  // namespace vrisk::x11test
