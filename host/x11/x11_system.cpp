#include "host/x11/x11_system.h"

#include <chrono>

#include <xkbcommon/xkbcommon.h>

#include "host/posix/standard_error.h"
#include "host/types.h"
#include "host/utf8.h"
#include "host/x11/activation.h"
#include "host/x11/connection.h"
#include "host/x11/keyboard.h"
#include "host/x11/stand_in_window.h"
#include "host/x11/window_list.h"
#include "host/x11/window_props.h"

namespace vrisk::host::x11 {
namespace {

// As long as a Windows title can be (259 UTF-16 units), in characters.
constexpr std::size_t kTitleLimit = 259;

Window ToWindow(WindowId id) { return static_cast<Window>(id); }

}  // namespace

X11System::X11System() : x_(std::make_unique<Connection>()), keyboard_(std::make_unique<Keyboard>(*x_)) {}

X11System::~X11System() {
    keyboard_.reset();
    x_.reset();
}

std::unique_ptr<StandInWindow> X11System::MakeStandInWindow() { return std::make_unique<X11StandInWindow>(*x_); }

int X11System::XTestDeviceId() const { return keyboard_->DeviceId(); }

// --- keyboard ---

// XTest takes every event; one the server fails is an error (host::Error).
bool X11System::keybd_event(std::uint8_t vk, std::uint8_t, std::uint32_t flags, std::uintptr_t) {
    keyboard_->SendVirtualKey(vk, (flags & kKeyEventUp) != 0, (flags & kKeyEventExtended) != 0);
    return true;
}

bool X11System::SendUnicodeEvent(char32_t character, bool keyUp) {
    keyboard_->SendCharacter(character, keyUp);
    return true;
}

// X11 gives every client the same right to send keys to any other.
bool X11System::RunsWithHigherRights(WindowId) { return false; }

std::uint32_t X11System::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    if (mapType != 0 || code > 0xFF) return 0;
    return keyboard_->ScanCode(static_cast<std::uint8_t>(code));
}

std::uint16_t X11System::VkKeyScanW(char32_t character) { return keyboard_->KeyScan(character); }

// Every character with a keysym can be bound to a free keycode and typed.
bool X11System::TypesAsUnicodeEvent(char32_t character) {
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)) != XKB_KEY_NoSymbol;
}

void X11System::BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) {
    keyboard_->BeginKeyString(characters, keys);
}

void X11System::EndKeyString() { keyboard_->EndKeyString(); }

std::uint32_t X11System::KeyRepeatDelayMs() { return keyboard_->RepeatDelayMs(); }

// --- windows ---

WindowId X11System::FindWindowW(const std::string& title) {
    for (const Window w : TopLevelWindows(*x_))
        if (Title(*x_, w) == title) return w;
    return 0;
}

void X11System::EnumWindows(const std::function<bool(WindowId)>& visit) {
    for (const Window w : TopLevelWindows(*x_))
        if (!visit(w)) return;
}

std::string X11System::GetWindowTextW(WindowId window) {
    return utf8::Prefix(Title(*x_, ToWindow(window)), kTitleLimit);
}

bool X11System::SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) {
    // A hung program is not sent anything, as SendMessageTimeout gives up on it.
    if (!Answers(*x_, ToWindow(window), timeoutMs)) return false;
    return command == SysCommand::HotKey ? Activate(*x_, ToWindow(window)) : Restore(*x_, ToWindow(window));
}

bool X11System::SetForegroundWindow(WindowId window) { return Activate(*x_, ToWindow(window)); }

bool X11System::ShowWindow(WindowId window, int cmdShow) {
    if (cmdShow == kSwRestore) return Restore(*x_, ToWindow(window));
    return WindowExists(*x_, ToWindow(window));
}

WindowId X11System::GetForegroundWindow() { return FocusedClient(*x_); }

std::uint32_t X11System::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    const WindowOwner owner = window == 0 ? WindowOwner{} : OwnerOf(*x_, ToWindow(window));
    if (processId != nullptr) *processId = owner.process;
    return static_cast<std::uint32_t>(owner.leader);
}

// --- clock ---

std::uint32_t X11System::timeGetTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint64_t X11System::PreciseTimeUs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The monotonic clock has millisecond resolution or better already.
void X11System::timeBeginPeriod(std::uint32_t) {}
void X11System::timeEndPeriod(std::uint32_t) {}

// --- the process ---

void X11System::WriteStandardError(const std::string& line) { WriteLineToStandardError(line); }

}  // namespace vrisk::host::x11
