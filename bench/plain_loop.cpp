// The yardstick for vrisk's sending speed: a bare loop that brings a window to
// the front and sends key events the way vrisk does (SendInput, one event a
// call) with the same keyboard pump vrisk runs after every event, and nothing
// else.
//
//   plain_loop.exe TITLE COUNT     COUNT key events: F5 down and up in turn

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plain_loop TITLE COUNT\n");
        return 2;
    }
    HWND target = FindWindowA(nullptr, argv[1]);
    if (!target) {
        std::fprintf(stderr, "plain_loop: no window titled \"%s\"\n", argv[1]);
        return 3;
    }
    SetForegroundWindow(target);
    for (int waited = 0; GetForegroundWindow() != target; waited += 10) {
        if (waited >= 5000) {
            std::fprintf(stderr, "plain_loop: the target did not come to the front\n");
            return 4;
        }
        Sleep(10);
    }
    const int count = std::atoi(argv[2]);
    const BYTE vk = VK_F5;
    const BYTE scan = static_cast<BYTE>(MapVirtualKeyA(vk, 0));
    for (int i = 0; i < count; ++i) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = scan;
        input.ki.dwFlags = (i % 2) ? KEYEVENTF_KEYUP : 0;
        if (SendInput(1, &input, sizeof input) != 1) {
            std::fprintf(stderr, "plain_loop: SendInput refused an event\n");
            return 5;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}
