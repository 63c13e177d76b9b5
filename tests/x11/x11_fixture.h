#pragma once
// What the X11 back end's tests share: a connection of the tests' own to look
// at the server with, keylog target programs, layouts set with setxkbmap, and
// waits that poll a condition until a deadline.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// gtest first: Xlib's None macro would break its headers.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "host/x11/x11_system.h"

namespace vrisk::x11test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms);

// Fails the test, naming what was awaited, when it never came.
#define EXPECT_EVENTUALLY(condition, what) \
    EXPECT_TRUE(::vrisk::x11test::Eventually([&] { return (condition); })) << "timed out waiting for " << (what)
#define ASSERT_EVENTUALLY(condition, what) \
    ASSERT_TRUE(::vrisk::x11test::Eventually([&] { return (condition); })) << "timed out waiting for " << (what)

// Runs a program (setxkbmap, say) to its end; its exit status.
int RunProgram(const std::vector<std::string>& argv);

// The tests' own connection to the server.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    bool WindowManagerRunning() const;
    std::vector<unsigned long> Longs(Window w, const char* property, Atom type) const;
    std::vector<Atom> NetWmState(Window w) const;
    bool Viewable(Window w) const;
    // Pings a window's program and waits for the answer: it has then handled
    // every event that reached it before. False when no answer came.
    bool Ping(Window w);
    // Device id of a slave keyboard by its name ("Xvfb keyboard").
    int DeviceId(const std::string& name) const;

private:
    Display* display_;
};

// Every key's keysyms and key types: on the master (the core map clients
// read) and on one device.
struct KeymapSnapshot {
    std::vector<KeySym> core;
    std::vector<std::vector<unsigned long>> device;
    bool operator==(const KeymapSnapshot&) const = default;
};
KeymapSnapshot Snapshot(Display* display, int deviceId);
// Where two snapshots differ, for failure messages ("" when they do not).
std::string Differences(const KeymapSnapshot& before, const KeymapSnapshot& after);
// Keycodes with no keysyms on the device.
int FreeKeycodes(const KeymapSnapshot& snapshot);

// A keylog program (tests/x11/keylog.c) with one window, and its log.
class Keylog {
public:
    explicit Keylog(const std::string& title, std::vector<std::string> options = {});
    ~Keylog();
    Keylog(const Keylog&) = delete;
    Keylog& operator=(const Keylog&) = delete;

    Window window() const { return window_; }
    Window dialog() const { return dialog_; }
    Window second() const { return second_; }
    pid_t pid() const { return pid_; }

    std::vector<std::string> Lines() const;
    // The texts of every key press so far, joined.
    std::string Text() const;
    bool Logged(const std::string& line) const;
    // Ends the program at once, as a crash would.
    void Kill();

private:
    pid_t pid_ = -1;
    std::string log_;
    Window window_ = None, dialog_ = None, second_ = None;
};

// The session the script started the tests in: "openbox" or "none".
bool SessionHasWindowManager();

// In a test that needs a window manager: skips it, saying why, in the session without one.
#define SKIP_WITHOUT_WINDOW_MANAGER()                   \
    if (!::vrisk::x11test::SessionHasWindowManager()) \
    GTEST_SKIP() << "needs a window manager: this session runs without one"

// Base of the tests that need the X server; sets the US layout back after each.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Activates `window` through the back end and waits for the focus.
    void Focus(host::x11::X11System& sys, Window window);
    void SetLayout(const std::string& layout);

    std::unique_ptr<TestDisplay> display_;
};

}  // namespace vrisk::x11test
