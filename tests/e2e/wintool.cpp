// The tests' hands and eyes on the Windows side: finds windows by title, reads
// controls back, clicks, types and resizes. Prints its findings on stdout.
//
// Titles and texts may be in any script: arguments are read from the wide
// command line, and texts are printed as JSON with \uXXXX for every UTF-16 unit
// beyond ASCII.
//
//   wintool find TITLE              exact title: the handle in hex, or 0
//   wintool inspect TITLE           the window and its controls as one JSON object
//                                   (TITLE may be #HEX, a handle as find prints it)
//   wintool settext TITLE N TEXT    WM_SETTEXT to the N-th control (in z-order)
//   wintool click TITLE             posts BM_CLICK to the window's push button
//   wintool resize TITLE W H        sets the outer size
//   wintool rect TITLE              outer rectangle: left top right bottom
//   wintool close TITLE             posts WM_CLOSE
//   wintool type TITLE KEYS...      brings the window to the front, then one SendInput
//                                   batch; KEYS are names: enter, alt+s, or a letter
//   wintool dialogs                 visible dialog boxes (class #32770): "hwnd|title|text"
//   wintool foreground              the foreground window: "hwnd|title"
//   wintool vkscan CHARS            VkKeyScanA of each character, one a line
//   wintool keystate                the modifiers down for the whole session
//                                   (GetAsyncKeyState): "Shift Control Alt" or
//                                   the ones down, "none" when all are up
//   wintool keysdown                every key down for the whole session
//                                   (GetAsyncKeyState, 08 to FE): their virtual
//                                   keys in hex, "none" when all are up
//   wintool front TITLE             brings the window to the front, as a click would
//   wintool terminate TITLE         TerminateProcess of the program that owns the
//                                   window, as taskkill /f and a crash end it
//   wintool answer CAPTION          presses OK in the visible box with that caption

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "wide_args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A window's text in UTF-16, as the control holds it. WM_GETTEXT rather than
// GetWindowText: the latter does not read other processes' controls.
std::wstring WideText(HWND hwnd) {
    const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 2);
    const LRESULT copied = SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(buffer.size()),
                                        reinterpret_cast<LPARAM>(buffer.data()));
    return std::wstring(buffer.data(), static_cast<std::size_t>(copied));
}

// ASCII as itself, every other UTF-16 unit as \uXXXX: JSON that keeps each
// unit as the control had it.
std::string Json(const std::wstring& s) {
    std::string out = "\"";
    for (wchar_t c : s) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Json(const std::string& s) { return Json(std::wstring(s.begin(), s.end())); }

// For plain-text output of ASCII texts (titles of the tests' own windows).
std::string Text(HWND hwnd) {
    const std::wstring wide = WideText(hwnd);
    std::string out;
    for (wchar_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// A title, or "#HEX" for the window with that handle (two windows may share one title).
HWND FindOrDie(const char* title) {
    HWND hwnd = title[0] == '#' ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(title + 1, nullptr, 16)))
                                : FindWindowW(nullptr, Wide(title).c_str());
    if (hwnd && !IsWindow(hwnd)) hwnd = nullptr;
    if (!hwnd) {
        std::fprintf(stderr, "wintool: no window titled \"%s\"\n", title);
        std::exit(3);
    }
    return hwnd;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

std::string Hex(HWND hwnd) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
    return buf;
}

int Inspect(const char* title) {
    HWND form = FindOrDie(title);
    RECT outer{}, client{};
    GetWindowRect(form, &outer);
    GetClientRect(form, &client);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui);

    std::printf("{\"hwnd\":\"%s\",\"caption\":%s,\"visible\":%s,\"outer\":[%ld,%ld,%ld,%ld],"
                "\"client\":[%ld,%ld],\"focus\":\"%s\",\"style\":%lu,\"exstyle\":%lu,\"controls\":[",
                Hex(form).c_str(), Json(WideText(form)).c_str(), IsWindowVisible(form) ? "true" : "false",
                outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                client.right, client.bottom, Hex(gui.hwndFocus).c_str(),
                static_cast<unsigned long>(GetWindowLongA(form, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongA(form, GWL_EXSTYLE)));
    bool first = true;
    for (HWND c : Children(form)) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        HWND next = GetNextDlgTabItem(form, c, FALSE);
        std::printf("%s{\"hwnd\":\"%s\",\"class\":%s,\"id\":%d,\"rect\":[%ld,%ld,%ld,%ld],"
                    "\"style\":%lu,\"text\":%s,\"nexttab\":\"%s\"}",
                    first ? "" : ",", Hex(c).c_str(), Json(ClassOf(c)).c_str(), GetDlgCtrlID(c),
                    r.left, r.top, r.right - r.left, r.bottom - r.top,
                    static_cast<unsigned long>(GetWindowLongA(c, GWL_STYLE)),
                    Json(WideText(c)).c_str(), Hex(next).c_str());
        first = false;
    }
    std::printf("]}\n");
    return 0;
}

void AddKey(std::vector<INPUT>& inputs, WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, 0));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
}

int Type(const char* title, int count, char** keys) {
    HWND hwnd = FindOrDie(title);
    SetForegroundWindow(hwnd);
    for (int waited = 0; GetForegroundWindow() != hwnd; waited += 10) {
        if (waited >= 5000) {
            std::fprintf(stderr, "wintool: \"%s\" did not come to the front in 5 s\n", title);
            return 4;
        }
        Sleep(10);
    }
    std::vector<INPUT> inputs;
    for (int i = 0; i < count; ++i) {
        std::string k = keys[i];
        bool alt = k.rfind("alt+", 0) == 0;
        if (alt) k = k.substr(4);
        WORD vk = 0;
        if (k == "enter") vk = VK_RETURN;
        else if (k == "tab") vk = VK_TAB;
        else if (k.size() == 1) vk = static_cast<WORD>(std::toupper(static_cast<unsigned char>(k[0])));
        else {
            std::fprintf(stderr, "wintool: unknown key %s\n", keys[i]);
            return 2;
        }
        if (alt) AddKey(inputs, VK_MENU, false);
        AddKey(inputs, vk, false);
        AddKey(inputs, vk, true);
        if (alt) AddKey(inputs, VK_MENU, true);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return 0;
}

BOOL CALLBACK ListDialog(HWND hwnd, LPARAM) {
    if (IsWindowVisible(hwnd) && ClassOf(hwnd) == "#32770") {
        std::string text;
        for (HWND c : Children(hwnd))
            if (ClassOf(c) == "Static") text += Text(c);
        std::printf("%s|%s|%s\n", Hex(hwnd).c_str(), Text(hwnd).c_str(), text.c_str());
    }
    return TRUE;
}

}  // namespace

int main() {
    std::vector<std::string> args = WideArguments();
    const int argc = static_cast<int>(args.size());
    std::vector<char*> argvStorage;
    for (std::string& arg : args) argvStorage.push_back(arg.data());
    char** argv = argvStorage.data();
    if (argc < 2) {
        std::fprintf(stderr, "usage: see the comment at the top of wintool.cpp\n");
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "find" && argc == 3) {
        std::printf("%s\n", Hex(FindWindowW(nullptr, Wide(argv[2]).c_str())).c_str());
        return 0;
    }
    if (cmd == "inspect" && argc == 3) return Inspect(argv[2]);
    if (cmd == "settext" && argc == 5) {
        std::vector<HWND> c = Children(FindOrDie(argv[2]));
        const auto n = static_cast<std::size_t>(std::atoi(argv[3]));
        if (n >= c.size()) return 3;
        SendMessageW(c[n], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(argv[4]).c_str()));
        return 0;
    }
    if (cmd == "click" && argc == 3) {
        for (HWND c : Children(FindOrDie(argv[2]))) {
            if (ClassOf(c) == "Button") {
                // Posted: the click runs the whole command list before it returns.
                PostMessageA(c, BM_CLICK, 0, 0);
                return 0;
            }
        }
        std::fprintf(stderr, "wintool: no button\n");
        return 3;
    }
    if (cmd == "resize" && argc == 5) {
        SetWindowPos(FindOrDie(argv[2]), nullptr, 0, 0, std::atoi(argv[3]), std::atoi(argv[4]),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    if (cmd == "rect" && argc == 3) {
        RECT r{};
        GetWindowRect(FindOrDie(argv[2]), &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
        return 0;
    }
    if (cmd == "close" && argc == 3) {
        PostMessageA(FindOrDie(argv[2]), WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == "type" && argc >= 4) return Type(argv[2], argc - 3, argv + 3);
    if (cmd == "dialogs") {
        EnumWindows(ListDialog, 0);
        return 0;
    }
    if (cmd == "vkscan" && argc == 3) {
        for (const char* c = argv[2]; *c; ++c)
            std::printf("%c %04X\n", *c, static_cast<unsigned>(static_cast<WORD>(VkKeyScanA(*c))));
        return 0;
    }
    if (cmd == "keystate") {
        const struct {
            int vk;
            const char* name;
        } keys[] = {{VK_SHIFT, "Shift"}, {VK_LSHIFT, "LShift"}, {VK_RSHIFT, "RShift"},
                    {VK_CONTROL, "Control"}, {VK_LCONTROL, "LControl"}, {VK_RCONTROL, "RControl"},
                    {VK_MENU, "Alt"}, {VK_LMENU, "LAlt"}, {VK_RMENU, "RAlt"}};
        std::string down;
        for (const auto& key : keys)
            if (GetAsyncKeyState(key.vk) & 0x8000) down += std::string(down.empty() ? "" : " ") + key.name;
        std::printf("%s\n", down.empty() ? "none" : down.c_str());
        return 0;
    }
    if (cmd == "keysdown") {
        std::string down;
        for (int vk = 0x08; vk <= 0xFE; ++vk) {
            if (!(GetAsyncKeyState(vk) & 0x8000)) continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%s%02X", down.empty() ? "" : " ", vk);
            down += hex;
        }
        std::printf("%s\n", down.empty() ? "none" : down.c_str());
        return 0;
    }
    if (cmd == "terminate" && argc == 3) {
        DWORD pid = 0;
        GetWindowThreadProcessId(FindOrDie(argv[2]), &pid);
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process || !TerminateProcess(process, 9)) return 4;
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
        return 0;
    }
    if (cmd == "front" && argc == 3) {
        HWND hwnd = FindOrDie(argv[2]);
        SetForegroundWindow(hwnd);
        return 0;
    }
    if (cmd == "answer" && argc == 3) {
        HWND box = FindWindowW(L"#32770", Wide(argv[2]).c_str());
        if (!box || !IsWindowVisible(box)) return 3;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return 0;
    }
    if (cmd == "foreground") {
        HWND fg = GetForegroundWindow();
        std::printf("%s|%s\n", Hex(fg).c_str(), fg ? Text(fg).c_str() : "");
        return 0;
    }
    std::fprintf(stderr, "wintool: bad arguments for %s\n", cmd.c_str());
    return 2;
}
