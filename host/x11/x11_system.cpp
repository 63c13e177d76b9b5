// Placeholder bodies: the X11 back end is being written.
#include "host/x11/x11_system.h"

#include "host/types.h"

namespace vrisk::host::x11 {

X11System::X11System() = default;
X11System::~X11System() = default;
void X11System::keybd_event(std::uint8_t, std::uint8_t, std::uint32_t, std::uintptr_t) {}
void X11System::SendUnicodeEvent(char32_t, bool) {}
std::uint32_t X11System::MapVirtualKeyA(std::uint32_t, std::uint32_t) { return 0; }
std::uint16_t X11System::VkKeyScanW(char32_t) { return kNoKey; }
bool X11System::TypesAsUnicodeEvent(char32_t) { return true; }
void X11System::BeginUnicodeEvents(const std::u32string&) {}
void X11System::EndUnicodeEvents() {}
WindowId X11System::FindWindowW(const std::string&) { return 0; }
void X11System::EnumWindows(const std::function<bool(WindowId)>&) {}
std::string X11System::GetWindowTextW(WindowId) { return {}; }
bool X11System::SendSysCommand(WindowId, SysCommand, std::uint32_t) { return false; }
bool X11System::SetForegroundWindow(WindowId) { return false; }
bool X11System::ShowWindow(WindowId, int) { return false; }
WindowId X11System::GetForegroundWindow() { return 0; }
std::uint32_t X11System::GetWindowThreadProcessId(WindowId, std::uint32_t* processId) {
    if (processId != nullptr) *processId = 0;
    return 0;
}
std::uint32_t X11System::timeGetTime() { return 0; }
void X11System::timeBeginPeriod(std::uint32_t) {}
void X11System::timeEndPeriod(std::uint32_t) {}

}  // namespace vrisk::host::x11
