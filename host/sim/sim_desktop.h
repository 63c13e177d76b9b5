#pragma once
// A simulated desktop the tests drive: a virtual wrapping millisecond clock, a
// US or German keyboard layout, scripted top-level windows, a message queue
// whose messages run test code, and a record of every key event, box and
// activation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/keyboard_layouts.h"
#include "host/sim/table_layout.h"
#include "host/system.h"

namespace vrisk::sim {

// A key event, or (vk 0, unicode set) a Unicode character event, or (vk 0,
// physical set) a key by its place, as console mode sends them (scan and
// the extended flag are its scan code then).
struct KeyEvent {
    std::uint8_t vk = 0;
    std::uint8_t scan = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    char32_t unicode = 0;
    // The window that had the focus when the event went out (0: none).
    WindowId focus = 0;
    PhysicalKey physical = 0;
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
    enum class Kind { Key, Box } kind{};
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
    std::uint32_t process = 0;                // 0: a process of its own
    bool hung = false;                        // stops answering messages
    // Runs with higher rights than the program: the system drops every key
    // sent while it has the focus (Windows' UIPI).
    bool higherRights = false;
    // Its program's names and its process's executable, as the desktop tells them.
    std::vector<std::string> program;
    std::string executable;
};

struct SimWindow {
    WindowId id = 0;
    WindowSetup setup;
    ShowState state = ShowState::Normal;
    bool removed = false;
};

// Keyboard messages are what the keyboard pump takes; Close messages (a close
// message to one of the program's windows, a click on its close box, a signal)
// are what the look for a stop takes.
enum class MessageKind { Keyboard, Close, Other };

class SimDesktop final : public host::System {
public:
    // The program's own thread and process; windows of the program belong to them.
    static constexpr std::uint32_t kOwnThread = 1;
    static constexpr std::uint32_t kOwnProcess = 1;

    explicit SimDesktop(std::uint32_t startTime = 0);

    // --- clock ---
    std::uint32_t Now() const { return now_; }
    void Advance(std::uint32_t ms);
    // Moves the clock on to the next message due, at most `timeoutMs`; when
    // one is due already, by the moment a look at the queue takes (kLookUs).
    void AdvanceToNextMessage(std::uint32_t timeoutMs);
    static constexpr std::uint32_t kLookUs = 50;

    // --- keyboard ---
    void SetLayout(Layout layout) {
        layout_ = layout;
        tableLayout_.reset();
    }
    Layout CurrentLayout() const { return layout_; }
    // Any other layout vrisk knows, from its tables, as Windows would report it.
    void SetLayoutTable(const layouts::LayoutTable& table) { tableLayout_.emplace(table); }
    // Keys by their place are refused with this reason (empty: they are sent).
    void SetPhysicalKeysUnavailable(std::string why) { physicalKeysUnavailable_ = std::move(why); }
    // Gives the layout a different key for a character (0xFFFF: no key).
    void SetKeyScan(char32_t ch, std::uint16_t code);
    // Whether characters with no key, ASCII ones too, go as Unicode events
    // (as on X11) or only the others (as on Windows, the default).
    void SetUnicodeEventsForAscii(bool on) { unicodeForAscii_ = on; }
    // Keys held longer than this are repeated, as X11 does (0: never, the default).
    void SetKeyRepeatDelay(std::uint32_t ms) { keyRepeatDelay_ = ms; }
    // Every later key event is refused (keybd_event returns false), as
    // SendInput refuses input it may not deliver.
    void SetRefuseKeyEvents(bool refuse) { refuseKeys_ = refuse; }
    // Key events for which keybd_event throws host::Error, as an X error would
    // make it; the event does not go out.
    std::function<bool(const KeyEvent&)> failKeyEvent;
    // Events refused so far.
    std::size_t RefusedKeyEvents() const { return refused_; }
    // The characters and the named keys of every BeginKeyString, in order,
    // and whether a key string is open now.
    const std::vector<std::u32string>& UnicodePreparations() const { return unicodePreparations_; }
    const std::vector<std::vector<NamedKey>>& KeyPreparations() const { return keyPreparations_; }
    bool KeyStringOpen() const { return keyStringOpen_; }

    // --- windows (enumeration order is the order they were added) ---
    WindowId AddWindow(WindowSetup setup);
    void RemoveWindow(WindowId window);
    bool Exists(WindowId window) const;
    const SimWindow& Window(WindowId window) const;
    void SetHung(WindowId window, bool hung);
    // A hidden window is found and listed, as on Windows, but never takes the
    // focus: an activation leaves the focus where it was.
    void SetHidden(WindowId window, bool hidden);
    // The program's own windows (its main window, a box): not top-level
    // windows of the search, but they can have the focus.
    WindowId NewOwnWindowId();
    // Moves the focus at once, as a user's click would (0: nothing in front).
    void SetForeground(WindowId window);

    // Test code run after every key event, as a target reacts to its keys
    // (closing on Alt+F4, say).
    std::function<void(const KeyEvent&)> onKeyEvent;

    // --- message queue ---
    // Queues `handler` to run when dispatched at or after now + delay.
    void Post(std::function<void()> handler, std::uint32_t delay = 0,
              MessageKind kind = MessageKind::Other);
    // Runs every message due now (keyboard ones only if asked, and then one);
    // messages posted by a handler run in the same call when due. Returns
    // whether any ran.
    bool DispatchPending(bool keyboardOnly = false);
    // Due time of the earliest queued message, if any.
    std::optional<std::uint32_t> NextDue() const;
    std::size_t Queued() const { return queue_.size(); }

    // Runs the earliest message of `kind` that is due; false when none is.
    bool DispatchFirstDue(MessageKind kind);

    // A desktop that cannot tell this of a window (as a back end without it).
    void SetCannotTell(host::System::WindowFact fact) { cannotTell_.push_back(fact); }

    // Makes every later call of the named operation ("FindWindowW", "EnumWindows",
    // "GetWindowTextW", "SendSysCommand") throw host::Error with `message`, as
    // a failing host call would.
    void FailCall(std::string call, std::string message);

    // --- records ---
    const std::vector<KeyEvent>& KeyEvents() const { return keyEvents_; }
    const std::vector<BoxRecord>& Boxes() const { return boxes_; }
    const std::vector<ActivationRecord>& Activations() const { return activations_; }
    const std::vector<TraceEntry>& Trace() const { return trace_; }
    // Lines written to standard error, in order.
    const std::vector<std::string>& StandardError() const { return standardError_; }
    int PreciseTimingDepth() const { return precisePeriodDepth_; }
    std::size_t BlockingWaits() const { return blockingWaits_; }
    void RecordBox(BoxRecord box);
    void CountBlockingWait() { ++blockingWaits_; }
    void ClearRecords();

    // --- host::System ---
    bool keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    bool SendUnicodeEvent(char32_t character, bool keyUp) override;
    bool SendPhysicalKey(PhysicalKey key, bool keyUp) override;
    std::string PhysicalKeysUnavailable() override { return physicalKeysUnavailable_; }
    bool RunsWithHigherRights(WindowId window) override;
    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override;
    std::uint16_t VkKeyScanW(char32_t character) override;
    bool TypesAsUnicodeEvent(char32_t character) override;
    void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) override;
    void EndKeyString() override;
    std::uint32_t KeyRepeatDelayMs() override;
    WindowId FindWindowW(const std::string& title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    std::string GetWindowTextW(WindowId window) override;
    bool SendSysCommand(WindowId window, host::SysCommand command, std::uint32_t timeoutMs) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) override;
    bool CanTell(WindowFact fact) override;
    std::vector<std::string> ProgramNamesOf(WindowId window) override;
    std::string ExecutableOf(WindowId window) override;
    std::uint32_t ProcessIdOf(WindowId window) override;
    std::uint32_t timeGetTime() override { return now_; }
    // The same virtual clock, in microseconds since the desktop's start.
    std::uint64_t PreciseTimeUs() override { return std::uint64_t{now_ - started_} * 1000u + subMs_; }
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;
    void WriteStandardError(const std::string& line) override { standardError_.push_back(line); }

private:
    struct Message {
        std::uint32_t due = 0;
        std::uint64_t seq = 0;
        MessageKind kind{};
        std::function<void()> handler;
    };

    bool Alive(const SimWindow& w) const;
    SimWindow* Find(WindowId window);
    bool IsOwn(WindowId window) const;
    bool IsDue(const Message& m) const;
    void SettleForeground();
    void MaybeFail(const char* call) const;
    bool RecordKey(KeyEvent e);
    // Moves the clock on by less than a millisecond, carrying into it.
    void Spend(std::uint32_t us);

    std::uint32_t now_;
    // Microseconds past `now_`, below 1000.
    std::uint32_t subMs_ = 0;
    std::uint32_t started_;
    Layout layout_ = Layout::Us;
    std::optional<TableLayout> tableLayout_;
    std::string physicalKeysUnavailable_;
    std::vector<SimWindow> windows_;
    std::vector<WindowId> ownWindows_;
    WindowId nextId_ = 0x100;
    std::vector<Message> queue_;
    std::uint64_t nextSeq_ = 0;
    WindowId foreground_ = 0;
    WindowId pendingForeground_ = 0;
    std::uint32_t pendingForegroundAt_ = 0;
    std::vector<KeyEvent> keyEvents_;
    std::vector<BoxRecord> boxes_;
    std::vector<ActivationRecord> activations_;
    std::vector<TraceEntry> trace_;
    std::vector<std::pair<std::string, std::string>> failingCalls_;
    std::vector<host::System::WindowFact> cannotTell_;
    std::vector<std::pair<char32_t, std::uint16_t>> keyScanOverrides_;
    bool unicodeForAscii_ = false;
    std::uint32_t keyRepeatDelay_ = 0;
    std::vector<std::u32string> unicodePreparations_;
    std::vector<std::vector<NamedKey>> keyPreparations_;
    bool keyStringOpen_ = false;
    bool refuseKeys_ = false;
    std::size_t refused_ = 0;
    std::vector<std::string> standardError_;
    int precisePeriodDepth_ = 0;
    std::size_t blockingWaits_ = 0;
};

}  // namespace vrisk::sim
