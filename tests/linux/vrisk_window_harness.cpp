// vrisk with its GTK window over a stand-in desktop, for the window tests: a
// real clock, and one pretend window, "vrisk harness target", that takes every
// activation and every key. The keys it receives are printed, one line each, on
// stdout ("+41" down, "-41" up, "u+00E9" a character). It lets the window's
// tests run pauses, waits and the key language's boxes whatever the desktop.

#include <chrono>
#include <cstdio>
#include <memory>

#include "host/gtk/gtk_program.h"
#include "host/system.h"

namespace {

using vrisk::WindowId;
using vrisk::host::SysCommand;

constexpr WindowId kTarget = 1;
constexpr char kTargetTitle[] = "vrisk harness target";
constexpr std::uint32_t kTargetProcess = 4242;

class HarnessSystem final : public vrisk::host::System {
public:
    void keybd_event(std::uint8_t vk, std::uint8_t, std::uint32_t flags, std::uintptr_t) override {
        std::printf("%c%02X\n", (flags & vrisk::host::kKeyEventUp) ? '-' : '+', vk);
        std::fflush(stdout);
    }
    void SendUnicodeEvent(char32_t character, bool keyUp) override {
        if (keyUp) return;
        std::printf("u+%04X\n", static_cast<unsigned>(character));
        std::fflush(stdout);
    }
    std::uint32_t MapVirtualKeyA(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint16_t VkKeyScanW(char32_t c) override {
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint16_t>(0x100 | c);
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
        if (c == ' ') return 0x20;
        return vrisk::kNoKey;
    }
    bool TypesAsUnicodeEvent(char32_t) override { return true; }
    void BeginUnicodeEvents(const std::u32string&) override {}
    void EndUnicodeEvents() override {}

    WindowId FindWindowW(const std::string& title) override { return title == kTargetTitle ? kTarget : 0; }
    void EnumWindows(const std::function<bool(WindowId)>& visit) override { visit(kTarget); }
    std::string GetWindowTextW(WindowId window) override { return window == kTarget ? kTargetTitle : ""; }
    bool SendSysCommand(WindowId window, SysCommand, std::uint32_t) override { return window == kTarget; }
    bool SetForegroundWindow(WindowId window) override {
        if (window != kTarget) return false;
        foreground_ = window;
        return true;
    }
    bool ShowWindow(WindowId window, int) override { return window == kTarget; }
    WindowId GetForegroundWindow() override { return foreground_; }
    std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) override {
        const std::uint32_t id = window == kTarget ? kTargetProcess : 0;
        if (processId) *processId = id;
        return id;
    }

    std::uint32_t timeGetTime() override {
        const auto since = std::chrono::steady_clock::now() - start_;
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    void timeBeginPeriod(std::uint32_t) override {}
    void timeEndPeriod(std::uint32_t) override {}

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    WindowId foreground_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    return vrisk::host::gtk::RunGtkProgram(argc, argv, [] { return std::make_unique<HarnessSystem>(); });
}
