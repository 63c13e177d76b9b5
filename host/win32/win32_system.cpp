#include "host/win32/win32_system.h"

#include <exception>

#include "host/layouts/physical_keys.h"
#include "host/types.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_handles.h"
#include "host/win32/win32_let_go.h"
#include "host/win32/win32_text.h"

#include <mmsystem.h>

namespace vrisk::host::win32 {

// SendInput rather than keybd_event: it says how many events went in, and
// Windows takes none meant for a program with higher rights (UIPI). The
// keeper knows of a key before it goes down, and until it is up.
bool Win32System::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                              std::uintptr_t extraInfo) {
    const bool up = (flags & kKeyEventUp) != 0;
    const key_keeper::KeyRecord record = KeyRecordOf(vk, (flags & kKeyEventExtended) != 0);
    if (!up) keeper_.Hold(record);
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    // The flags are keybd_event's, which SendInput's share: extended 1, up 2.
    input.ki.dwFlags = flags & (KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(extraInfo);
    const bool taken = ::SendInput(1, &input, sizeof(INPUT)) == 1;
    if (up) keeper_.Release(record);
    return taken;
}

bool Win32System::SendUnicodeEvent(char32_t character, bool keyUp) {
    // A character outside the Basic Multilingual Plane goes as its two
    // surrogates, which the target's TranslateMessage turns into two WM_CHARs.
    WORD units[2] = {static_cast<WORD>(character), 0};
    UINT count = 1;
    if (character >= 0x10000) {
        units[0] = static_cast<WORD>(0xD800u + ((character - 0x10000u) >> 10));
        units[1] = static_cast<WORD>(0xDC00u + ((character - 0x10000u) & 0x3FFu));
        count = 2;
    }
    INPUT inputs[2] = {};
    for (UINT i = 0; i < count; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wScan = units[i];
        inputs[i].ki.dwFlags = KEYEVENTF_UNICODE | (keyUp ? KEYEVENTF_KEYUP : 0);
    }
    const key_keeper::KeyRecord record = UnicodeRecordOf(character);
    if (!keyUp) keeper_.Hold(record);
    const bool taken = ::SendInput(count, inputs, sizeof(INPUT)) == count;
    if (keyUp) keeper_.Release(record);
    return taken;
}

// A scan code alone, as a keyboard sends it: Windows finds the virtual key
// from the layout in use, and a program that reads scan codes (a virtual
// machine's console) applies its own.
bool Win32System::SendPhysicalKey(PhysicalKey key, bool keyUp) {
    const auto scan = layouts::ScanCodeOfKey(key);
    if (!scan) return false;
    const key_keeper::KeyRecord record = ScanRecordOf(scan->code, scan->extended);
    if (!keyUp) keeper_.Hold(record);
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scan->code;
    input.ki.dwFlags =
        KEYEVENTF_SCANCODE | (scan->extended ? KEYEVENTF_EXTENDEDKEY : 0) | (keyUp ? KEYEVENTF_KEYUP : 0);
    const bool taken = ::SendInput(1, &input, sizeof(INPUT)) == 1;
    if (keyUp) keeper_.Release(record);
    return taken;
}

namespace {

// The mandatory integrity level of a process's token: its label's last RID
// (0x2000 medium, 0x3000 high, 0x4000 system).
enum class Rights { Known, Unreadable, Unknown };
Rights IntegrityOf(HANDLE process, DWORD& level) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Rights::Unreadable : Rights::Unknown;
    BYTE buffer[256];
    DWORD size = 0;
    Rights result = Rights::Unknown;
    if (::GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
        const PUCHAR count = ::GetSidSubAuthorityCount(label->Label.Sid);
        if (count != nullptr && *count > 0) {
            level = *::GetSidSubAuthority(label->Label.Sid, static_cast<DWORD>(*count - 1));
            result = Rights::Known;
        }
    }
    ::CloseHandle(token);
    return result;
}

}  // namespace

bool Win32System::RunsWithHigherRights(WindowId window) {
    DWORD processId = 0;
    if (window == 0 || ::GetWindowThreadProcessId(ToHwnd(window), &processId) == 0) return false;
    DWORD ours = 0;
    if (IntegrityOf(::GetCurrentProcess(), ours) != Rights::Known) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    DWORD theirs = 0;
    const Rights rights = IntegrityOf(process, theirs);
    ::CloseHandle(process);
    // A token we may not even read belongs to a process above us: an elevated
    // program seen from an ordinary one.
    if (rights == Rights::Unreadable) return true;
    return rights == Rights::Known && theirs > ours;
}

std::uint32_t Win32System::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    return ::MapVirtualKeyA(code, mapType);
}

std::uint16_t Win32System::VkKeyScanW(char32_t character) {
    // No layout has a key for a character outside the BMP: VkKeyScanW takes one
    // UTF-16 unit. SHORT -1 for "no key" becomes 0xFFFF, as the callers expect.
    if (character > 0xFFFF) return kNoKey;
    return static_cast<std::uint16_t>(::VkKeyScanW(static_cast<WCHAR>(character)));
}

// ASCII characters without a key stay what the 8-bit program made of them: a
// key the layout lacks. Every other character can be sent as itself.
bool Win32System::TypesAsUnicodeEvent(char32_t character) { return character >= 0x80; }

// KEYEVENTF_UNICODE needs no preparation, and every virtual key goes as it is.
void Win32System::BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) {}
void Win32System::EndKeyString() {}

// Windows repeats only the keys of a real keyboard.
std::uint32_t Win32System::KeyRepeatDelayMs() { return 0; }

WindowId Win32System::FindWindowW(const std::string& title) {
    return ToId(::FindWindowW(nullptr, Wide(title).c_str()));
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

std::string Win32System::GetWindowTextW(WindowId window) {
    wchar_t title[260];
    const int copied = ::GetWindowTextW(ToHwnd(window), title, 260);
    return Narrow(title, copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

namespace {

// The answer to the last activation message sent: the callback is given the
// message's number, so a late answer to one given up on changes nothing.
std::uintptr_t answeredMessage = 0;

void CALLBACK OnActivationAnswered(HWND, UINT, ULONG_PTR number, LRESULT) { answeredMessage = number; }

}  // namespace

bool Win32System::SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) {
    const WPARAM code = command == SysCommand::HotKey ? SC_HOTKEY : SC_RESTORE;
    HWND hwnd = ToHwnd(window);
    // A program Windows already counts as hung is not waited for at all.
    if (!::IsWindow(hwnd) || ::IsHungAppWindow(hwnd)) return false;
    // Sent with a callback, not SendMessageTimeout: that would block for up
    // to its whole timeout, and a stop must be seen within milliseconds.
    static std::uintptr_t sent = 0;
    const std::uintptr_t number = ++sent;
    if (!::SendMessageCallbackW(hwnd, WM_SYSCOMMAND, code, reinterpret_cast<LPARAM>(hwnd), OnActivationAnswered,
                                number))
        return false;
    const DWORD start = ::GetTickCount();
    while (answeredMessage != number) {
        if (StopWanted() || !::IsWindow(hwnd)) return false;
        if (::GetTickCount() - start >= timeoutMs) return false;  // it does not answer: hung
        ::MsgWaitForMultipleObjectsEx(0, nullptr, kStopCheckMs, QS_SENDMESSAGE | QS_POSTMESSAGE,
                                      MWMO_INPUTAVAILABLE);
        // Delivers the answer (and messages sent to us meanwhile, as a wait
        // in SendMessageTimeout would); takes nothing off the queue.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

bool Win32System::SetForegroundWindow(WindowId window) {
    return ::SetForegroundWindow(ToHwnd(window)) != FALSE;
}

bool Win32System::ShowWindow(WindowId window, int cmdShow) {
    return ::ShowWindow(ToHwnd(window), cmdShow) != FALSE;
}

WindowId Win32System::GetForegroundWindow() { return ToId(::GetForegroundWindow()); }

std::uint32_t Win32System::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    DWORD process = 0;
    const DWORD thread = window == 0 ? 0 : ::GetWindowThreadProcessId(ToHwnd(window), &process);
    if (processId != nullptr) *processId = process;
    return thread;
}

std::uint32_t Win32System::timeGetTime() { return ::timeGetTime(); }

std::uint64_t Win32System::PreciseTimeUs() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER count{};
    ::QueryPerformanceCounter(&count);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    // In two steps, so that the product cannot overflow.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

void Win32System::timeBeginPeriod(std::uint32_t ms) { ::timeBeginPeriod(ms); }

void Win32System::timeEndPeriod(std::uint32_t ms) { ::timeEndPeriod(ms); }

// Errors go only where whoever started vrisk sent standard error: a run
// from a console window leaves no trace on it otherwise, as a GUI program's.
void Win32System::WriteStandardError(const std::string& line) { WriteTo(Stream::Error, line + "\r\n", false); }

}  // namespace vrisk::host::win32
