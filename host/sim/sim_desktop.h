#pragma once
// A simulated desktop the tests drive: a virtual wrapping millisecond clock, a US
// keyboard layout, scripted top-level windows, a message queue whose messages run
// test code, and a record of every key event, box and activation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/system.h"

namespace vrisk::sim {

struct KeyEvent {
    std::uint8_t vk = 0;
    std::uint8_t scan = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    bool operator==(const KeyEvent&) const = default;
};

struct BoxRecord {
    WindowId owner = 0;
    std::string caption;
    std::string text;
    std::uint32_t time = 0;
};

enum class ActivationKind { SysCommandHotKey, SysCommandRestore, SetForeground, ShowWindowRestore };

struct ActivationRecord {
    ActivationKind kind{};
    WindowId window = 0;
    std::uint32_t time = 0;
};

// Everything the program did that a user would see, in order.
struct TraceEntry {
    enum class Kind { Key, Box, NumLockFlip } kind{};
    KeyEvent key;  // Kind::Key
    BoxRecord box; // Kind::Box
};

enum class ShowState { Normal, Minimised, Maximised };

// How a window answers SetForegroundWindow.
enum class FocusBehaviour { Immediate, Delayed, Never };

struct WindowSetup {
    std::string title;
    bool hidden = false;
    ShowState state = ShowState::Normal;
    std::optional<std::uint32_t> appearsAt;   // clock time it comes into being
    std::optional<std::uint32_t> vanishesAt;  // clock time it goes away
    FocusBehaviour focus = FocusBehaviour::Immediate;
    std::uint32_t focusDelayMs = 0;           // with FocusBehaviour::Delayed
    std::uint32_t thread = 0;                 // 0: a thread of its own
};

struct SimWindow {
    WindowId id = 0;
    WindowSetup setup;
    ShowState state = ShowState::Normal;
    bool removed = false;
};

enum class MessageKind { Keyboard, Other };

class SimDesktop final : public host::System {
public:
    // The program's own thread; windows of the program belong to it.
    static constexpr std::uint32_t kOwnThread = 1;

    explicit SimDesktop(std::uint32_t startTime = 0);

    // --- clock ---
    std::uint32_t Now() const { return now_; }
    void Advance(std::uint32_t ms);

    // --- windows (enumeration order is the order they were added) ---
    WindowId AddWindow(WindowSetup setup);
    void RemoveWindow(WindowId window);
    bool Exists(WindowId window) const;
    const SimWindow& Window(WindowId window) const;

    // --- message queue ---
    // Queues `handler` to run when dispatched at or after now + delay.
    void Post(std::function<void()> handler, std::uint32_t delay = 0,
              MessageKind kind = MessageKind::Other);
    // Runs every message due now (keyboard ones only if asked); messages posted by
    // a handler run in the same call when due. Returns whether any ran.
    bool DispatchPending(bool keyboardOnly = false);
    // Due time of the earliest queued message, if any.
    std::optional<std::uint32_t> NextDue() const;
    std::size_t Queued() const { return queue_.size(); }

    // Test code run while a message box shows (before it is answered OK).
    std::function<void(const BoxRecord&)> onMessageBox;
    // Handler for messages sent to the program's own windows (a memo, say).
    void SetOwnWindowProc(WindowId window,
                          std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> proc);
    // Ids for the program's own windows; they are not top-level windows.
    WindowId NewOwnWindowId();

    // Makes every later call of the named operation ("FindWindowA", "EnumWindows")
    // throw host::Error with `message`, as a failing host call would.
    void FailCall(std::string call, std::string message);

    // Gives the layout a different key for a character (0xFFFF: no key).
    void SetKeyScan(char ch, std::uint16_t code);

    // --- records ---
    const std::vector<KeyEvent>& KeyEvents() const { return keyEvents_; }
    const std::vector<BoxRecord>& Boxes() const { return boxes_; }
    const std::vector<ActivationRecord>& Activations() const { return activations_; }
    const std::vector<TraceEntry>& Trace() const { return trace_; }
    int PreciseTimingDepth() const { return precisePeriodDepth_; }
    std::size_t BlockingWaits() const { return blockingWaits_; }
    void ClearRecords();

    // --- host::System ---
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override;
    std::uint16_t VkKeyScanA(char ch) override;
    std::int16_t GetKeyState(int vk) override;
    void GetKeyboardState(KeyboardState& state) override;
    void SetKeyboardState(const KeyboardState& state) override;
    bool PumpKeyboardMessage() override;
    WindowId FindWindowA(const char* className, const char* title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    int GetWindowTextA(WindowId window, char* buffer, int maxCount) override;
    std::intptr_t SendMessageA(WindowId window, std::uint32_t msg, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window) override;
    int MessageBoxA(WindowId owner, const char* text, const char* caption,
                    std::uint32_t type) override;
    std::uint32_t timeGetTime() override { return now_; }
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;
    void WaitForMessageOrTimeout(std::uint32_t timeoutMs) override;

private:
    struct Message {
        std::uint32_t due = 0;
        std::uint64_t seq = 0;
        MessageKind kind{};
        std::function<void()> handler;
    };
    struct OwnWindow {
        WindowId id = 0;
        std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> proc;
    };

    bool Alive(const SimWindow& w) const;
    SimWindow* Find(WindowId window);
    bool IsDue(const Message& m) const;
    void SettleForeground();
    void MaybeFail(const char* call) const;

    std::uint32_t now_;
    std::uint32_t started_;
    std::vector<SimWindow> windows_;
    std::vector<OwnWindow> ownWindows_;
    WindowId nextId_ = 0x100;
    std::vector<Message> queue_;
    std::uint64_t nextSeq_ = 0;
    KeyboardState keyboard_{};
    WindowId foreground_ = 0;
    WindowId pendingForeground_ = 0;
    std::uint32_t pendingForegroundAt_ = 0;
    std::vector<KeyEvent> keyEvents_;
    std::vector<BoxRecord> boxes_;
    std::vector<ActivationRecord> activations_;
    std::vector<TraceEntry> trace_;
    std::vector<std::pair<std::string, std::string>> failingCalls_;
    std::vector<std::pair<char, std::uint16_t>> keyScanOverrides_;
    int precisePeriodDepth_ = 0;
    std::size_t blockingWaits_ = 0;
};

}  // namespace vrisk::sim
