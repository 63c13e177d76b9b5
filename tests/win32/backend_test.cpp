// The Windows back end's own rules, checked against the real user32 (under
// Wine in the test suite). Prints one line per check; exit status 1 on any
// failure.
//
//   win32_backend_test.exe

#include <cstdio>
#include <string>
#include <vector>

#include "host/win32/win32_handles.h"
#include "host/win32/win32_toolkit.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

std::vector<UINT> seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) {
        seen.push_back(msg);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool Queued(HWND hwnd, UINT msg) {
    MSG found;
    return PeekMessageW(&found, hwnd, msg, msg, PM_NOREMOVE) != FALSE;
}

// The pump takes this thread's keyboard messages, WM_KEYDOWN 0x0100 to
// WM_SYSDEADCHAR 0x0108, and nothing else: not WM_UNICHAR 0x0109, though
// WM_KEYLAST includes it.
void KeyboardPumpTakesOnlyTheKeyboardMessages(vrisk::host::win32::Win32Application& app) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = RecordingProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"vriskPumpTest";
    RegisterClassW(&cls);
    HWND hwnd = CreateWindowExW(0, cls.lpszClassName, L"pump test", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                nullptr, cls.hInstance, nullptr);
    Check(hwnd != nullptr, "a window to post to");

    PostMessageW(hwnd, 0x0109, L'x', 0);           // WM_UNICHAR
    PostMessageW(hwnd, WM_KEYDOWN, VK_F5, 0);      // no character comes of it
    PostMessageW(hwnd, WM_USER, 0, 0);
    PostMessageW(hwnd, WM_SYSDEADCHAR, L'^', 0);   // 0x0108

    int taken = 0;
    while (app.PumpKeyboardMessage()) ++taken;

    Check(taken == 2, "two messages taken");
    Check(seen == std::vector<UINT>{WM_KEYDOWN, WM_SYSDEADCHAR}, "WM_KEYDOWN then WM_SYSDEADCHAR dispatched");
    Check(Queued(hwnd, 0x0109), "WM_UNICHAR left in the queue");
    Check(Queued(hwnd, WM_USER), "a message that is not the keyboard's left in the queue");
    DestroyWindow(hwnd);
}

}  // namespace

int main() {
    vrisk::host::win32::Win32Application app(GetModuleHandleW(nullptr));
    KeyboardPumpTakesOnlyTheKeyboardMessages(app);
    std::printf("%s\n", failures == 0 ? "backend: all passed" : "backend: failures");
    return failures == 0 ? 0 : 1;
}
