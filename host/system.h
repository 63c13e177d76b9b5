#pragma once
// The operating-system services the core calls, declared once: the keyboard,
// the other programs' windows and the clock. Back ends: host/sim (the simulated
// desktop the tests drive), host/win32 (user32 and winmm), and on Linux, over
// the POSIX base in host/posix, host/x11 (Xlib, XTest and xkbcommon),
// host/wayland (wlroots compositors: the virtual-keyboard and foreign-toplevel
// protocols), host/kde (KWin: its fake input and scripting) and host/gnome
// (GNOME Shell: the remote desktop and vrisk's extension). Where a Windows call
// stands behind an operation it keeps that call's name, so the core reads like
// the program it is; only what the core relies on is promised here. Every text
// is UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/types.h"

namespace vrisk::host {

// Event flags of keybd_event.
inline constexpr std::uint32_t kKeyEventDown = 0;
inline constexpr std::uint32_t kKeyEventExtended = 1;
inline constexpr std::uint32_t kKeyEventUp = 2;

// The two activation messages a target is sent (WM_SYSCOMMAND on Windows):
// "bring yourself to the front" and "restore from minimised or maximised".
enum class SysCommand { HotKey, Restore };

// ShowWindow: restore from minimised or maximised.
inline constexpr int kSwRestore = 9;

class System {
public:
    virtual ~System() = default;

    // --- keyboard ---

    // Posts one synthetic key event (flags 0..3); it reaches whichever window has
    // the keyboard focus. False when the system refused it (on Windows, UIPI
    // drops input meant for a program with higher rights); a host call that
    // fails outright throws host::Error.
    virtual bool keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                             std::uintptr_t extraInfo) = 0;

    // Posts one Unicode character event, down or up: the character reaches the
    // focused window as typed text, without a key of the layout. False when
    // the system refused it, as keybd_event.
    virtual bool SendUnicodeEvent(char32_t character, bool keyUp) = 0;

    // Whether the window's program runs with higher rights than this one (on
    // Windows a higher integrity level), so that the system drops the keys we
    // send it. False where the host has no such rule or cannot tell.
    virtual bool RunsWithHigherRights(WindowId window) = 0;

    // mapType 0: virtual key to scan code. Callers use the low byte only.
    virtual std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) = 0;

    // Key code of a character (a Unicode code point) on the current layout: the
    // virtual key, and the modifiers it needs (AltGr comes as Control+Alt);
    // kNoKey when the layout has no key for it.
    virtual std::uint16_t VkKeyScanW(char32_t character) = 0;

    // For a character the layout has no key for: true when it is typed as a
    // Unicode character event, false when it is a key the layout lacks.
    virtual bool TypesAsUnicodeEvent(char32_t character) = 0;

    // Called before the first key of a key string with every character it may
    // send as a Unicode character event and every named key it may press, and
    // EndKeyString after its last key, however the string ended. A host that
    // must prepare such events or keys (bind a character, or a key its keymap
    // lacks, to a spare key) does it here, once per string, not per key.
    virtual void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) = 0;
    virtual void EndKeyString() = 0;

    // Console mode: the key at this place on the keyboard goes down or up as
    // a keyboard sends it, whatever the session's layout makes of it (on
    // Windows its scan code, with the E0 flag for an extended key; on X11
    // and Wayland its evdev code). Never a Unicode event, never a key bound
    // for the occasion. False when the system refused it, as keybd_event.
    // Called only where PhysicalKeysUnavailable is empty.
    virtual bool SendPhysicalKey(PhysicalKey key, bool keyUp);
    // Why this host cannot send keys by their place, in words for an error;
    // empty when it can. A back end that can overrides both.
    virtual std::string PhysicalKeysUnavailable();

    // After how many milliseconds the system repeats a key that is held down
    // by a synthetic event; 0 when it never does (Windows).
    virtual std::uint32_t KeyRepeatDelayMs() = 0;

    // --- other programs' windows ---

    // A top-level window whose title is exactly `title`, or 0.
    virtual WindowId FindWindowW(const std::string& title) = 0;

    // Calls `visit` once per top-level window, in the host's order (front to
    // back where the host knows it), hidden ones included, until it returns
    // false. An exception thrown by `visit` ends the walk and leaves EnumWindows.
    // Windows may vanish at any time: a call on one that has gone fails softly.
    virtual void EnumWindows(const std::function<bool(WindowId)>& visit) = 0;

    // The window's title; empty when it has none or has gone. Hosts cut long
    // titles (Windows: 259 UTF-16 units), never inside a character.
    virtual std::string GetWindowTextW(WindowId window) = 0;

    // Sends an activation message and waits for the window to handle it, at
    // most `timeoutMs`. False when it did not answer in time, is hung, or has gone.
    virtual bool SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) = 0;

    virtual bool SetForegroundWindow(WindowId window) = 0;
    virtual bool ShowWindow(WindowId window, int cmdShow) = 0;

    // The window that has the keyboard focus now (0 for none), and the thread
    // and process a window belongs to (0 for no window): used to check that
    // keys will reach the target.
    virtual WindowId GetForegroundWindow() = 0;
    virtual std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) = 0;

    // --- what a window belongs to: the target's criteria, "vrisk list" ---

    // What a back end may be able to tell of another program's window. One
    // that cannot tell a fact at all (the defaults below) makes a criterion
    // on it an error that names the back end (BackendName), never a silent
    // match.
    enum class WindowFact { Program, Executable, ProcessId };
    virtual bool CanTell(WindowFact) { return false; }
    // The names of the window's program: X11 WM_CLASS's instance and class,
    // a Wayland app_id, on Windows the window class and the executable's file
    // name. Empty when the window has none, has gone or the host cannot tell.
    virtual std::vector<std::string> ProgramNamesOf(WindowId) { return {}; }
    // The file name of the window's process's executable ("gedit",
    // "notepad.exe"); empty when unknown.
    virtual std::string ExecutableOf(WindowId) { return {}; }
    // The process id of the window's program; 0 when unknown (which
    // GetWindowThreadProcessId may stand in for with a made-up number).
    virtual std::uint32_t ProcessIdOf(WindowId) { return 0; }

    // --- clock ---

    // Milliseconds since system start; wraps at 2^32. What the program's rules
    // that count milliseconds read.
    virtual std::uint32_t timeGetTime() = 0;

    // Microseconds on a monotonic clock (QueryPerformanceCounter,
    // CLOCK_MONOTONIC): what the pauses and waits are measured with, so that
    // they end within a fraction of a millisecond of their time.
    virtual std::uint64_t PreciseTimeUs() = 0;

    // Raise and restore the clock's resolution to `ms` around a wait.
    virtual void timeBeginPeriod(std::uint32_t ms) = 0;
    virtual void timeEndPeriod(std::uint32_t ms) = 0;

    // --- the process ---

    // Writes `line` and a line break to the process's standard error when it
    // has one (a terminal, a pipe or a file); nothing otherwise.
    virtual void WriteStandardError(const std::string& line) = 0;
};

// The back end the process runs on. Set once at start (or by a test fixture).
System& system();
void SetSystem(System* system);

// The back end's name and what it runs on, for messages that must name it
// ("wlroots (sway on wayland-1)"); empty until the program's start sets it.
const std::string& BackendName();
void SetBackendName(std::string name);

// Whether the program is being stopped (its window closed, a close message,
// a signal), as the program answers it. A wait inside a back end looks at
// least every 10 ms and gives up once it is; false until the program installs
// its answer.
bool StopWanted();
void SetStopCheck(bool (*check)());

// Back-end waits: the longest a wait may go without asking StopWanted.
inline constexpr std::uint32_t kStopCheckMs = 10;

}  // namespace vrisk::host
