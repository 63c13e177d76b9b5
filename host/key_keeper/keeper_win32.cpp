// The keeper on Windows: the page is an unnamed file mapping, and the keeper
// a second vrisk.exe that inherits it with two more handles, one of its
// parent's process (signalled however the parent ends) and one of an event
// the parent sets when it ends normally. Only those three handles are
// passed on, and the keeper takes their numbers from its command line only
// as handles it holds: nothing a name or a process id could reach.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/key_keeper/companion.h"

namespace vrisk::host::key_keeper {
namespace {

bool startsKeepers = false;

std::string Why(const char* what, DWORD error) { return std::string(what) + " (error " + std::to_string(error) + ")"; }

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t AsValue(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A handle number as the keeper's command line gives it; 0 for anything else.
HANDLE HandleArgument(const std::string& text) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// The keeper's window: hidden, untitled (no title search finds it), and deaf
// to WM_CLOSE. A close message is for the vrisk that types, and the keeper
// ends when that one does; but taskkill /im vrisk.exe sends one to every
// vrisk.exe, and reports a process without a window as one it could not end.
LRESULT CALLBACK KeeperWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) return 0;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeKeeperWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = KeeperWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"vrisk keeper of the keys";
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
}

// Until the parent has gone or said it is ending, answering the messages
// that come for the keeper's window (a broadcast waits for every window).
DWORD AwaitParentsEnd(HANDLE parent, HANDLE ending) {
    const HANDLE watched[2] = {parent, ending};
    for (;;) {
        const DWORD woke = ::MsgWaitForMultipleObjects(2, watched, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 2) return woke;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
}

DWORD WINAPI EndAfterTheDeadline(LPVOID) {
    ::Sleep(kLetGoWithinMs);
    ::ExitProcess(1);
}

int Serve(const std::vector<std::string>& arguments, std::span<const LetGoRoutine> routines, ReportLine report) {
    const HANDLE mapping = arguments.size() == 4 ? HandleArgument(arguments[1]) : nullptr;
    const HANDLE parent = arguments.size() == 4 ? HandleArgument(arguments[2]) : nullptr;
    const HANDLE ending = arguments.size() == 4 ? HandleArgument(arguments[3]) : nullptr;
    void* page = mapping != nullptr ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kPageBytes) : nullptr;
    const KeptKeys kept(page);
    if (page == nullptr || parent == nullptr || ending == nullptr || !kept.Valid()) {
        RefuseToServe(report);
        return 2;
    }
    MakeKeeperWindow();
    const DWORD woke = AwaitParentsEnd(parent, ending);
    if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) {
        RefuseToServe(report);
        return 2;
    }
    if (kept.AllUp() || kept.Empty()) return 0;
    // However the release goes, the keeper ends within a second of its parent.
    if (const HANDLE deadline = ::CreateThread(nullptr, 0, EndAfterTheDeadline, nullptr, 0, nullptr))
        ::CloseHandle(deadline);
    return LetGoOfWhatIsKept(kept, routines, report);
}

}  // namespace

std::optional<int> ServeIfKeeper(const std::vector<std::string>& arguments, std::span<const LetGoRoutine> routines,
                                 ReportLine report) {
    if (arguments.empty() || arguments.front() != kKeeperArgument) {
        startsKeepers = true;
        return std::nullopt;
    }
    return Serve(arguments, routines, report);
}

Keeper::Companion::Companion() {
    if (startsKeepers) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE mapping =
            ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, kPageBytes, nullptr);
        void* page = mapping != nullptr ? ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kPageBytes) : nullptr;
        if (page != nullptr) {
            page_ = page;
            pageHandle_ = AsValue(mapping);
            shared_ = true;
            return;
        }
        failure_ = Why("cannot make the page of the keeper of the keys", ::GetLastError());
        if (mapping != nullptr) ::CloseHandle(mapping);
    }
    page_ = new Page{};
}

Keeper::Companion::~Companion() {
    if (!shared_) {
        delete static_cast<Page*>(page_);
        return;
    }
    if (watch_ != -1) ::SetEvent(AsHandle(watch_));
    Reap();
    ::UnmapViewOfFile(page_);
    ::CloseHandle(AsHandle(pageHandle_));
}

void Keeper::Companion::Ensure() {
    if (!failure_.empty()) throw Error(failure_);
    if (!shared_) return;
    if (process_ != -1) {
        if (::WaitForSingleObject(AsHandle(process_), 0) == WAIT_TIMEOUT) return;
        Reap();
    }
    Start();
}

void Keeper::Companion::Start() {
    HANDLE self = nullptr;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE ending = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
    if (ending == nullptr ||
        !::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE,
                           TRUE, 0)) {
        const DWORD error = ::GetLastError();
        if (ending != nullptr) ::CloseHandle(ending);
        throw Error(Why("cannot start the keeper of the keys", error));
    }
    const std::wstring path = ProgramPath();
    std::wstring line = L"\"" + path + L"\" ";
    for (const char* c = kKeeperArgument; *c != '\0'; ++c) line += static_cast<wchar_t>(*c);
    for (const HANDLE handle : {AsHandle(pageHandle_), self, ending})
        line += L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));

    // Only these three handles go to the keeper; where the system cannot be
    // told so, every inheritable one goes (vrisk makes no others).
    HANDLE passed[3] = {AsHandle(pageHandle_), self, ending};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list(size);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    const bool listed = size != 0 && ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                    passed, sizeof passed, nullptr, nullptr);
    PROCESS_INFORMATION started{};
    BOOL ok = FALSE;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (!path.empty()) {
        if (listed) {
            ok = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                  nullptr, nullptr, &startup.StartupInfo, &started);
            error = ::GetLastError();
        }
        if (!ok) {
            STARTUPINFOW plain{};
            plain.cb = sizeof(plain);
            ok = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &plain,
                                  &started);
            if (!ok) error = ::GetLastError();
        }
    }
    if (listed) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    ::CloseHandle(self);
    if (!ok) {
        ::CloseHandle(ending);
        throw Error(Why("cannot start the keeper of the keys", error));
    }
    ::CloseHandle(started.hThread);
    process_ = AsValue(started.hProcess);
    watch_ = AsValue(ending);
}

void Keeper::Companion::Reap() {
    if (process_ == -1) return;
    ::WaitForSingleObject(AsHandle(process_), kEndWithinMs);
    ::CloseHandle(AsHandle(process_));
    process_ = -1;
    if (watch_ != -1) ::CloseHandle(AsHandle(watch_));
    watch_ = -1;
}

}  // namespace vrisk::host::key_keeper
