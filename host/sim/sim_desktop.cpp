#include "host/sim/sim_desktop.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/errors.h"
#include "host/sim/us_layout.h"

namespace vrisk::sim {

SimDesktop::SimDesktop(std::uint32_t startTime) : now_(startTime), started_(startTime) {}

void SimDesktop::Advance(std::uint32_t ms) { now_ += ms; }

// --- windows ---

WindowId SimDesktop::AddWindow(WindowSetup setup) {
    SimWindow w;
    w.id = nextId_;
    nextId_ += 0x10;
    w.state = setup.state;
    w.setup = std::move(setup);
    windows_.push_back(std::move(w));
    return windows_.back().id;
}

void SimDesktop::RemoveWindow(WindowId window) {
    if (SimWindow* w = Find(window)) w->removed = true;
}

bool SimDesktop::Exists(WindowId window) const {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const SimWindow& w) { return w.id == window; });
    return it != windows_.end() && Alive(*it);
}

const SimWindow& SimDesktop::Window(WindowId window) const {
    for (const auto& w : windows_)
        if (w.id == window) return w;
    throw std::out_of_range("no such simulated window");
}

SimWindow* SimDesktop::Find(WindowId window) {
    for (auto& w : windows_)
        if (w.id == window) return &w;
    return nullptr;
}

// Times are compared by their distance from the desktop's start, so a script
// that crosses the clock's wrap keeps its order.
bool SimDesktop::Alive(const SimWindow& w) const {
    if (w.removed) return false;
    const std::uint32_t elapsed = now_ - started_;
    if (w.setup.appearsAt && elapsed < *w.setup.appearsAt - started_) return false;
    if (w.setup.vanishesAt && elapsed >= *w.setup.vanishesAt - started_) return false;
    return true;
}

// --- message queue ---

void SimDesktop::Post(std::function<void()> handler, std::uint32_t delay, MessageKind kind) {
    queue_.push_back(Message{now_ + delay, nextSeq_++, kind, std::move(handler)});
}

bool SimDesktop::IsDue(const Message& m) const { return (m.due - started_) <= (now_ - started_); }

std::optional<std::uint32_t> SimDesktop::NextDue() const {
    std::optional<std::uint32_t> next;
    for (const auto& m : queue_)
        if (!next || (m.due - started_) < (*next - started_)) next = m.due;
    return next;
}

bool SimDesktop::DispatchPending(bool keyboardOnly) {
    bool ran = false;
    for (;;) {
        auto best = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (!IsDue(*it) || (keyboardOnly && it->kind != MessageKind::Keyboard)) continue;
            if (best == queue_.end() || (it->due - started_) < (best->due - started_) ||
                ((it->due - started_) == (best->due - started_) && it->seq < best->seq))
                best = it;
        }
        if (best == queue_.end()) return ran;
        auto handler = std::move(best->handler);
        queue_.erase(best);
        ran = true;
        handler();
        if (keyboardOnly) return ran;  // the keyboard pump takes one message at a time
    }
}

void SimDesktop::SetOwnWindowProc(
    WindowId window, std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> proc) {
    for (auto& own : ownWindows_)
        if (own.id == window) {
            own.proc = std::move(proc);
            return;
        }
    ownWindows_.push_back(OwnWindow{window, std::move(proc)});
}

WindowId SimDesktop::NewOwnWindowId() {
    const WindowId id = 0x7000000 + ownWindows_.size() * 0x10;
    ownWindows_.push_back(OwnWindow{id, nullptr});
    return id;
}

void SimDesktop::FailCall(std::string call, std::string message) {
    failingCalls_.emplace_back(std::move(call), std::move(message));
}

void SimDesktop::MaybeFail(const char* call) const {
    for (const auto& [name, message] : failingCalls_)
        if (name == call) throw host::Error(message);
}

void SimDesktop::SetKeyScan(char ch, std::uint16_t code) { keyScanOverrides_.emplace_back(ch, code); }

void SimDesktop::ClearRecords() {
    keyEvents_.clear();
    boxes_.clear();
    activations_.clear();
    trace_.clear();
}

// --- host::System ---

void SimDesktop::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t) {
    const KeyEvent e{vk, scan, flags, now_};
    keyEvents_.push_back(e);
    TraceEntry t;
    t.kind = TraceEntry::Kind::Key;
    t.key = e;
    trace_.push_back(std::move(t));
}

std::uint32_t SimDesktop::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    return mapType == 0 ? UsScanCode(code) : 0;
}

std::uint16_t SimDesktop::VkKeyScanA(char ch) {
    for (auto it = keyScanOverrides_.rbegin(); it != keyScanOverrides_.rend(); ++it)
        if (it->first == ch) return it->second;
    return UsVkKeyScan(ch);
}

std::int16_t SimDesktop::GetKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    const std::uint8_t entry = keyboard_[static_cast<std::size_t>(vk)];
    std::uint16_t result = entry & 1u;
    if (entry & 0x80u) result |= 0x8000u;
    return static_cast<std::int16_t>(result);
}

void SimDesktop::GetKeyboardState(KeyboardState& state) { state = keyboard_; }

void SimDesktop::SetKeyboardState(const KeyboardState& state) {
    const bool flipped = ((keyboard_[0x90] ^ state[0x90]) & 1u) != 0;
    keyboard_ = state;
    if (flipped) {
        TraceEntry t;
        t.kind = TraceEntry::Kind::NumLockFlip;
        trace_.push_back(std::move(t));
    }
}

bool SimDesktop::PumpKeyboardMessage() { return DispatchPending(true); }

WindowId SimDesktop::FindWindowA(const char*, const char* title) {
    MaybeFail("FindWindowA");
    if (title == nullptr) return 0;
    for (const auto& w : windows_)
        if (Alive(w) && w.setup.title == title) return w.id;
    return 0;
}

void SimDesktop::EnumWindows(const std::function<bool(WindowId)>& visit) {
    MaybeFail("EnumWindows");
    std::vector<WindowId> ids;
    for (const auto& w : windows_)
        if (Alive(w)) ids.push_back(w.id);
    for (const WindowId id : ids)
        if (!visit(id)) return;
}

int SimDesktop::GetWindowTextA(WindowId window, char* buffer, int maxCount) {
    if (buffer == nullptr || maxCount <= 0) return 0;
    buffer[0] = '\0';
    const SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return 0;
    const std::size_t n = std::min(w->setup.title.size(), static_cast<std::size_t>(maxCount - 1));
    std::memcpy(buffer, w->setup.title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

std::intptr_t SimDesktop::SendMessageA(WindowId window, std::uint32_t msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
    for (auto& own : ownWindows_)
        if (own.id == window) return own.proc ? own.proc(msg, wParam, lParam) : 0;
    SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return 0;
    if (msg == host::kWmSysCommand && wParam == host::kScHotKey) {
        activations_.push_back({ActivationKind::SysCommandHotKey, window, now_});
    } else if (msg == host::kWmSysCommand && wParam == host::kScRestore) {
        activations_.push_back({ActivationKind::SysCommandRestore, window, now_});
        w->state = ShowState::Normal;
    }
    return 0;
}

bool SimDesktop::SetForegroundWindow(WindowId window) {
    SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return false;
    activations_.push_back({ActivationKind::SetForeground, window, now_});
    switch (w->setup.focus) {
        case FocusBehaviour::Immediate:
            foreground_ = window;
            pendingForeground_ = 0;
            return true;
        case FocusBehaviour::Delayed:
            pendingForeground_ = window;
            pendingForegroundAt_ = now_ + w->setup.focusDelayMs;
            return true;
        case FocusBehaviour::Never:
            return false;
    }
    return false;
}

bool SimDesktop::ShowWindow(WindowId window, int cmdShow) {
    SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return false;
    if (cmdShow == host::kSwRestore) {
        activations_.push_back({ActivationKind::ShowWindowRestore, window, now_});
        w->state = ShowState::Normal;
    }
    return true;
}

void SimDesktop::SettleForeground() {
    if (pendingForeground_ != 0 && (now_ - pendingForegroundAt_) < 0x80000000u) {
        foreground_ = pendingForeground_;
        pendingForeground_ = 0;
    }
}

WindowId SimDesktop::GetForegroundWindow() {
    SettleForeground();
    if (foreground_ != 0 && !Exists(foreground_)) foreground_ = 0;
    return foreground_;
}

std::uint32_t SimDesktop::GetWindowThreadProcessId(WindowId window) {
    for (const auto& own : ownWindows_)
        if (own.id == window) return kOwnThread;
    const SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return 0;
    return w->setup.thread != 0 ? w->setup.thread : static_cast<std::uint32_t>(0x1000 + w->id);
}

int SimDesktop::MessageBoxA(WindowId owner, const char* text, const char* caption, std::uint32_t) {
    BoxRecord box{owner, caption ? caption : "", text ? text : "", now_};
    boxes_.push_back(box);
    TraceEntry t;
    t.kind = TraceEntry::Kind::Box;
    t.box = box;
    trace_.push_back(std::move(t));
    if (onMessageBox) onMessageBox(box);
    return 1;  // IDOK
}

void SimDesktop::timeBeginPeriod(std::uint32_t) { ++precisePeriodDepth_; }
void SimDesktop::timeEndPeriod(std::uint32_t) { --precisePeriodDepth_; }

void SimDesktop::WaitForMessageOrTimeout(std::uint32_t timeoutMs) {
    ++blockingWaits_;
    std::uint32_t step = timeoutMs;
    if (const auto next = NextDue()) {
        const std::uint32_t untilNext = (*next - started_) - (now_ - started_);
        if ((*next - started_) <= (now_ - started_)) return;  // a message is waiting already
        step = std::min(step, untilNext);
    }
    now_ += step;
}

}  // namespace vrisk::sim
