// What a window belongs to, for the target's criteria and "vrisk list": its
// class, its process and that process's executable.

#include "host/win32/win32_handles.h"
#include "host/win32/win32_system.h"
#include "host/win32/win32_text.h"

namespace vrisk::host::win32 {
namespace {

// The file name of the process's executable: "notepad.exe".
std::string ExecutableOfProcess(DWORD processId) {
    if (processId == 0) return {};
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH * 4] = {};
    DWORD size = static_cast<DWORD>(sizeof path / sizeof path[0]);
    const BOOL got = ::QueryFullProcessImageNameW(process, 0, path, &size);
    ::CloseHandle(process);
    if (!got) return {};
    std::size_t from = 0;
    for (DWORD i = 0; i < size; ++i)
        if (path[i] == L'\\' || path[i] == L'/') from = i + 1;
    return Narrow(path + from, size - from);
}

}  // namespace

// Every one of them, for any window of this session.
bool Win32System::CanTell(WindowFact) { return true; }

std::vector<std::string> Win32System::ProgramNamesOf(WindowId window) {
    std::vector<std::string> names;
    wchar_t name[257] = {};
    const int length = ::GetClassNameW(ToHwnd(window), name, static_cast<int>(sizeof name / sizeof name[0]));
    if (length > 0) names.push_back(Narrow(name, static_cast<std::size_t>(length)));
    std::string executable = ExecutableOf(window);
    if (!executable.empty()) names.push_back(std::move(executable));
    return names;
}

std::string Win32System::ExecutableOf(WindowId window) { return ExecutableOfProcess(ProcessIdOf(window)); }

std::uint32_t Win32System::ProcessIdOf(WindowId window) {
    DWORD process = 0;
    if (window == 0 || ::GetWindowThreadProcessId(ToHwnd(window), &process) == 0) return 0;
    return process;
}

}  // namespace vrisk::host::win32
