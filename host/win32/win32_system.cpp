#include "host/win32/win32_system.h"

#include <exception>

#include "host/win32/win32_handles.h"

#include <mmsystem.h>

namespace vrisk::host::win32 {

void Win32System::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                              std::uintptr_t extraInfo) {
    ::keybd_event(vk, scan, flags, static_cast<ULONG_PTR>(extraInfo));
}

std::uint32_t Win32System::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    return ::MapVirtualKeyA(code, mapType);
}

std::uint16_t Win32System::VkKeyScanA(char ch) {
    // SHORT -1 for "no key" becomes 0xFFFF, as the callers expect.
    return static_cast<std::uint16_t>(::VkKeyScanA(ch));
}

std::int16_t Win32System::GetKeyState(int vk) { return ::GetKeyState(vk); }

void Win32System::GetKeyboardState(KeyboardState& state) { ::GetKeyboardState(state.data()); }

void Win32System::SetKeyboardState(const KeyboardState& state) {
    // The API takes a non-const pointer but only reads the table.
    KeyboardState copy = state;
    ::SetKeyboardState(copy.data());
}

bool Win32System::PumpKeyboardMessage() {
    MSG msg;
    if (!::PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) return false;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
    return true;
}

WindowId Win32System::FindWindowA(const char* className, const char* title) {
    return ToId(::FindWindowA(className, title));
}

namespace {
struct EnumContext {
    const std::function<bool(WindowId)>* visit;
    std::exception_ptr error;
};

// No C++ exception may unwind through user32's frames: keep it, stop the walk,
// and rethrow once EnumWindows has returned.
BOOL CALLBACK VisitTopLevelWindow(HWND window, LPARAM param) {
    auto* context = reinterpret_cast<EnumContext*>(param);
    try {
        return (*context->visit)(ToId(window)) ? TRUE : FALSE;
    } catch (...) {
        context->error = std::current_exception();
        return FALSE;
    }
}
}  // namespace

void Win32System::EnumWindows(const std::function<bool(WindowId)>& visit) {
    EnumContext context{&visit, nullptr};
    ::EnumWindows(VisitTopLevelWindow, reinterpret_cast<LPARAM>(&context));
    if (context.error) std::rethrow_exception(context.error);
}

int Win32System::GetWindowTextA(WindowId window, char* buffer, int maxCount) {
    return ::GetWindowTextA(ToHwnd(window), buffer, maxCount);
}

std::intptr_t Win32System::SendMessageA(WindowId window, std::uint32_t msg,
                                        std::uintptr_t wParam, std::intptr_t lParam) {
    return ::SendMessageA(ToHwnd(window), msg, static_cast<WPARAM>(wParam),
                          static_cast<LPARAM>(lParam));
}

bool Win32System::SetForegroundWindow(WindowId window) {
    return ::SetForegroundWindow(ToHwnd(window)) != FALSE;
}

bool Win32System::ShowWindow(WindowId window, int cmdShow) {
    return ::ShowWindow(ToHwnd(window), cmdShow) != FALSE;
}

WindowId Win32System::GetForegroundWindow() { return ToId(::GetForegroundWindow()); }

std::uint32_t Win32System::GetWindowThreadProcessId(WindowId window) {
    if (window == 0) return 0;
    return ::GetWindowThreadProcessId(ToHwnd(window), nullptr);
}

int Win32System::MessageBoxA(WindowId owner, const char* text, const char* caption,
                             std::uint32_t type) {
    return ::MessageBoxA(ToHwnd(owner), text, caption, type);
}

std::uint32_t Win32System::timeGetTime() { return ::timeGetTime(); }

void Win32System::timeBeginPeriod(std::uint32_t ms) { ::timeBeginPeriod(ms); }

void Win32System::timeEndPeriod(std::uint32_t ms) { ::timeEndPeriod(ms); }

void Win32System::WaitForMessageOrTimeout(std::uint32_t timeoutMs) {
    // A timed wait wakes up to a tick late, and the caller, reading a clock of
    // whole milliseconds, may then wait one more tick: a 100 ms pause came out
    // at 101.5. So sleep one millisecond short and let the caller's deadline
    // check poll the last one.
    const DWORD sleepMs = timeoutMs > 1 ? timeoutMs - 1 : 0;
    // MWMO_INPUTAVAILABLE: input that is already queued (seen by an earlier peek
    // but not removed) wakes the wait too, so a pending key never waits out the
    // whole timeout.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, sleepMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace vrisk::host::win32
