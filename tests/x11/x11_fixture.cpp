/*
 * Supports the X11 tests with a polling helper, child-process spawning, a second display
 * connection (TestDisplay) for reading window properties and pinging windows, keymap snapshots,
 * the Keylog wrapper around the helper program, and the X11Test fixture. A Keylog spawns the
 * program with a fresh log path and polls that log until "ready" lines give its window ids. Under
 * a window manager it then waits until each of those windows appears in _NET_CLIENT_LIST.
 * X11Test::SetUp opens a TestDisplay and checks that the server's manager matches
 * VRISK_X11_SESSION, and TearDown puts the "us" layout back. A global environment keeps one
 * connection open for the whole run, so the server is not reset between tests.
 */
#include "tests/x11/x11_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

// Passed to posix_spawnp so that children inherit DISPLAY and the rest of this process's
// environment.
extern char** environ;

namespace vrisk::x11test {

// The condition is tested before the deadline, so it runs at least once and once more after the
// deadline passes. With a limit of 25 ms it is checked at about 0, 10, 20 and 30 ms, and then the
// call returns false.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

namespace {

// The char pointers borrow argv's strings, so argv must outlive the call. args[0] is looked up on
// PATH. The result is -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

// Blocks until the child ends. The result is -1 when the spawn fails or the child dies by a
// signal; otherwise it is the exit status.
int RunProgram(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- TestDisplay ---

TestDisplay::TestDisplay() : display_(XOpenDisplay(nullptr)) {}

// A failed XOpenDisplay leaves display_ null, and the destructor accepts that.
TestDisplay::~TestDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Reads at most 4096 items. Any failure, a missing property, a different type or a format other
// than 32 yields an empty vector. Xlib hands format-32 data over as an array of C long, hence
// unsigned long.
std::vector<unsigned long> TestDisplay::Longs(Window w, const char* property, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, w, atom(property), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

// A manager counts as running when the root's check property names a window. The no-manager
// stacking test fakes exactly this by setting the property itself.
bool TestDisplay::WindowManagerRunning() const {
    const auto check = Longs(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !check.empty() && check[0] != None;
}

std::vector<Atom> TestDisplay::NetWmState(Window w) const {
    const auto longs = Longs(w, "_NET_WM_STATE", XA_ATOM);
    return {longs.begin(), longs.end()};
}

// False for a window that no longer exists, and for one that is unmapped or has an unmapped
// ancestor.
bool TestDisplay::Viewable(Window w) const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// A client answers _NET_WM_PING by sending the message back to the root, so the root's
// substructure events are selected while this call waits. The selection is dropped again
// afterwards.
bool TestDisplay::Ping(Window w) {
    XSelectInput(display_, root(), SubstructureNotifyMask);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = w;
    ping.xclient.message_type = atom("WM_PROTOCOLS");
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    ping.xclient.data.l[1] = CurrentTime;
    ping.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(display_, w, False, NoEventMask, &ping);
    XFlush(display_);
    bool answered = false;
    Eventually([&] {
        // Drains every pending event and stops at the first reply for w. Other events read here
        // are discarded.
        while (!answered && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            answered = e.type == ClientMessage && e.xclient.window == root() &&
                       static_cast<Window>(e.xclient.data.l[2]) == w;
        }
        return answered;
    });
    XSelectInput(display_, root(), NoEventMask);
    return answered;
}

// Matches the name exactly. When several devices share a name the last one wins, and -1 means none
// does.
int TestDisplay::DeviceId(const std::string& name) const {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    int id = -1;
    for (int i = 0; i < count; ++i)
        if (name == devices[i].name) id = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    return id;
}

// core holds perKey keysyms for each keycode from first to last, flattened. For each keycode,
// device holds the group count, then each group's key type index, then all keysyms. A key with one
// group of type 0 and the keysyms a and A gives {1, 0, a, A}.
KeymapSnapshot Snapshot(Display* display, int deviceId) {
    KeymapSnapshot s;
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey);
    s.core.assign(syms, syms + (last - first + 1) * perKey);
    XFree(syms);
    XkbDescPtr desc = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, static_cast<unsigned>(deviceId));
    for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
        std::vector<unsigned long> key{XkbKeyNumGroups(desc, kc)};
        for (int g = 0; g < XkbKeyNumGroups(desc, kc); ++g) key.push_back(XkbKeyKeyTypeIndex(desc, kc, g));
        for (int i = 0; i < XkbKeyNumSyms(desc, kc); ++i) key.push_back(XkbKeySymsPtr(desc, kc)[i]);
        s.device.push_back(key);
    }
    XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    return s;
}

// Lists differing core entries by flat index. It reports device entries by vector index plus 8 as
// the keycode.
std::string Differences(const KeymapSnapshot& before, const KeymapSnapshot& after) {
    std::ostringstream out;
    if (before.core.size() != after.core.size()) out << "core map size " << before.core.size() << " -> " << after.core.size() << "; ";
    for (std::size_t i = 0; i < std::min(before.core.size(), after.core.size()); ++i)
        if (before.core[i] != after.core[i]) out << "core entry " << i << " 0x" << std::hex << before.core[i] << " -> 0x" << after.core[i] << std::dec << "; ";
    for (std::size_t kc = 0; kc < std::min(before.device.size(), after.device.size()); ++kc)
        if (before.device[kc] != after.device[kc]) {
            out << "device keycode " << kc + 8 << ":";
            for (const auto v : before.device[kc]) out << " " << std::hex << v;
            out << " ->";
            for (const auto v : after.device[kc]) out << " " << std::hex << v;
            out << std::dec << "; ";
        }
    return out.str();
}

int FreeKeycodes(const KeymapSnapshot& snapshot) {
    int free = 0;
    // A keycode with no groups holds only its count, {0}, so its size is 1.
    for (const auto& key : snapshot.device) free += key.size() == 1 ? 1 : 0;  // no groups, no keysyms
    return free;
}

// --- Keylog ---

Keylog::Keylog(const std::string& title, std::vector<std::string> options) {
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be a writable array.
    char dir[] = "/tmp/vrisk-keylog-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    log_ = std::string(dir) + "/log";
    std::vector<std::string> argv{VRISK_KEYLOG, "--title", title, "--log", log_};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = Spawn(argv);
    // Re-reads the whole log on each poll, so later lines overwrite ids found earlier.
    const bool ready = Eventually([&] {
        for (const auto& line : Lines()) {
            std::istringstream in(line);
            std::string word, hex;
            in >> word;
            if (word == "ready") {
                in >> hex;
                window_ = std::stoul(hex, nullptr, 16);
            }
            if (word == "dialog" || word == "second") {
                in >> hex >> hex;  // "ready", the id
                (word == "dialog" ? dialog_ : second_) = std::stoul(hex, nullptr, 16);
            }
        }
        // The poll waits for the dialog and second ids only when the matching options were given.
        const bool wantDialog = std::find(options.begin(), options.end(), "--dialog") != options.end();
        const bool wantSecond = std::find(options.begin(), options.end(), "--second") != options.end();
        return window_ != None && (!wantDialog || dialog_ != None) && (!wantSecond || second_ != None);
    });
    // On a timeout the failure is recorded and the ids stay None. The destructor still kills the
    // process.
    if (!ready) {
        ADD_FAILURE() << "timed out waiting for keylog \"" << title << "\" to be ready";
        return;
    }
    // Under a manager a window is the desktop's once it is managed: listed.
    const TestDisplay display;
    // Without a manager nothing fills _NET_CLIENT_LIST. The search also matches an option that is
    // exactly "unmapped", as in {"--start", "unmapped"}.
    if (!display.WindowManagerRunning() || std::find(options.begin(), options.end(), "unmapped") != options.end())
        return;
    for (const Window w : {window_, dialog_, second_}) {
        if (w == None) continue;
        const bool listed = Eventually([&] {
            const auto clients = display.Longs(display.root(), "_NET_CLIENT_LIST", XA_WINDOW);
            return std::find(clients.begin(), clients.end(), w) != clients.end();
        });
        if (!listed) ADD_FAILURE() << "timed out waiting for the window manager to list keylog \"" << title << "\"";
    }
}

Keylog::~Keylog() { Kill(); }

// SIGKILL cannot be caught, so a hung program dies too, and waitpid reaps it. Setting pid_ to -1
// makes the destructor's call after an explicit Kill do nothing.
void Keylog::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// A missing or unreadable log reads as no lines.
std::vector<std::string> Keylog::Lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Joins the text after " text=" from each line that starts with "press ". A line "press x text=a"
// adds "a".
std::string Keylog::Text() const {
    std::string text;
    for (const auto& line : Lines())
        if (line.rfind("press ", 0) == 0) {
            const auto at = line.find(" text=");
            if (at != std::string::npos) text += line.substr(at + 6);
        }
    return text;
}

bool Keylog::Logged(const std::string& wanted) const {
    for (const auto& line : Lines())
        if (line == wanted) return true;
    return false;
}

// --- X11Test ---

namespace {

// Keeps one connection open for the whole run. The last client to leave
// resets an X server started without -noreset: it refuses connections for a
// moment and forgets its keyboard settings, between two tests.
class SessionEnvironment : public ::testing::Environment {
public:
    // The connection opens only when DISPLAY is set, so a run without a server reaches
    // X11Test::SetUp's clearer failure.
    void SetUp() override {
        if (std::getenv("DISPLAY") != nullptr) display_ = XOpenDisplay(nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_ = nullptr;
};

// Registered during static initialisation. gtest takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const sessionEnvironment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

// Only the value "openbox" counts as a session with a window manager.
bool SessionHasWindowManager() {
    const char* session = std::getenv("VRISK_X11_SESSION");
    return session != nullptr && std::string(session) == "openbox";
}

void X11Test::SetUp() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server: run scripts/test-x11-backend";
    display_ = std::make_unique<TestDisplay>();
    ASSERT_NE(display_->get(), nullptr) << "cannot open the display";
    // Stops a run whose real manager state disagrees with the variable, since tests skip or fake a
    // manager based on that variable.
    ASSERT_EQ(display_->WindowManagerRunning(), SessionHasWindowManager())
        << "the session's window manager is not what VRISK_X11_SESSION says";
}

void X11Test::TearDown() {
    // The layout persists on the server across tests, so it is reset after each test that had a
    // working display.
    if (display_ && display_->get() != nullptr) SetLayout("us");
}

// An ASSERT inside this void helper only returns from the helper, so the calling test carries on
// after a failed focus.
void X11Test::Focus(host::x11::X11System& sys, Window window) {
    ASSERT_TRUE(sys.SendSysCommand(window, host::SysCommand::HotKey, 2000));
    ASSERT_TRUE(sys.SetForegroundWindow(window));
    ASSERT_EVENTUALLY(sys.GetForegroundWindow() == window, "the focus on the target");
}

void X11Test::SetLayout(const std::string& layout) {
    ASSERT_EQ(RunProgram({"setxkbmap", layout}), 0) << "setxkbmap " << layout;
}

}  // namespace vrisk::x11test
