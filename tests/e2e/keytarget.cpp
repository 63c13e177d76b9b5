// The end-to-end target: a top-level window, titled from the command line, that
// writes every key message it receives to a file, one line each:
//   <microseconds> <message> <virtual key hex> <extended bit>   (keydown, keyup, syskeydown, syskeyup)
//   <microseconds> scan <message> <scan code hex> <extended bit> (after each of those)
//   <microseconds> char <UTF-16 unit hex>                        (char, syschar)
// plus "ready", "activate" and "destroyed" lines the tests wait for.
//
//   keytarget.exe TITLE LOGFILE [--slow-activate MS] [--no-front] [--hang]
//
// --slow-activate MS  sleeps MS milliseconds before handling each activation,
//                     like a busy program that is slow to take the focus.
// --no-front          a window that can never become the foreground window.
// --hang              stops answering messages once it is up (logs "hung"),
//                     like a program stuck in a loop.
// Alt+F4 closes it as any window; other Alt keys are swallowed so that no menu
// mode takes the keys that follow.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "wide_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::FILE* logFile = nullptr;
DWORD slowActivateMs = 0;
LARGE_INTEGER frequency;

long long NowMicroseconds() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000000LL / frequency.QuadPart;
}

void LogLine(const char* what) {
    std::fprintf(logFile, "%lld %s\n", NowMicroseconds(), what);
    std::fflush(logFile);
}

void LogKey(const char* kind, WPARAM vk, LPARAM lParam) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %02X %d", kind, static_cast<unsigned>(vk & 0xFF),
                  static_cast<int>((lParam >> 24) & 1));
    LogLine(line);
    // The key's scan code and E0 bit on a line of their own: what a guest
    // that reads keys by their place goes by.
    std::snprintf(line, sizeof line, "scan %s %02X %d", kind, static_cast<unsigned>((lParam >> 16) & 0xFF),
                  static_cast<int>((lParam >> 24) & 1));
    LogLine(line);
}

void LogChar(WPARAM ch) {
    char line[32];
    std::snprintf(line, sizeof line, "char %04X", static_cast<unsigned>(ch & 0xFFFF));
    LogLine(line);
}

LRESULT CALLBACK TargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KEYDOWN: LogKey("keydown", wParam, lParam); return 0;
    case WM_KEYUP: LogKey("keyup", wParam, lParam); return 0;
    case WM_SYSKEYDOWN:
        LogKey("syskeydown", wParam, lParam);
        if (wParam == VK_F4) break;  // Alt+F4: let the default close the window
        return 0;
    case WM_SYSKEYUP: LogKey("syskeyup", wParam, lParam); return 0;
    case WM_CHAR:
    case WM_SYSCHAR: LogChar(wParam); return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            if (slowActivateMs) Sleep(slowActivateMs);
            LogLine("activate");
        }
        break;
    case WM_DESTROY:
        LogLine("destroyed");
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main() {
    std::vector<std::string> args = WideArguments();
    const int argc = static_cast<int>(args.size());
    std::vector<char*> argvStorage;
    for (std::string& arg : args) argvStorage.push_back(arg.data());
    char** argv = argvStorage.data();
    if (argc < 3) {
        std::fprintf(stderr, "usage: keytarget TITLE LOGFILE [--slow-activate MS] [--no-front] [--hang]\n");
        return 2;
    }
    const std::wstring title = Wide(args[1]);
    bool noFront = false;
    bool hang = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--slow-activate") && i + 1 < argc)
            slowActivateMs = static_cast<DWORD>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-front"))
            noFront = true;
        else if (!std::strcmp(argv[i], "--hang"))
            hang = true;
    }
    logFile = std::fopen(argv[2], "w");
    if (!logFile) {
        std::fprintf(stderr, "keytarget: cannot write %s\n", argv[2]);
        return 2;
    }
    QueryPerformanceFrequency(&frequency);

    WNDCLASSW cls{};
    cls.lpfnWndProc = TargetProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.lpszClassName = L"vriskE2ETarget";
    RegisterClassW(&cls);

    // A child of the desktop is still listed among the top-level windows, but
    // the window manager never lets a child become the foreground window.
    const DWORD style = noFront ? (WS_CHILD | WS_CAPTION | WS_VISIBLE) : WS_OVERLAPPEDWINDOW;
    HWND hwnd = CreateWindowExW(0, cls.lpszClassName, title.c_str(), style, 40, 40, 320, 160,
                                noFront ? GetDesktopWindow() : nullptr, nullptr, cls.hInstance,
                                nullptr);
    if (!hwnd) {
        std::fprintf(stderr, "keytarget: CreateWindow failed (%lu)\n", GetLastError());
        return 2;
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    char ready[64];
    std::snprintf(ready, sizeof ready, "ready %llX",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
    LogLine(ready);
    if (hang) {
        LogLine("hung");
        for (;;) Sleep(1000);
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    std::fclose(logFile);
    return 0;
}
