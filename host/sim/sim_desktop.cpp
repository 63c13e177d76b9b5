#include "host/sim/sim_desktop.h"

#include <algorithm>
#include <stdexcept>

#include "host/errors.h"
#include "host/layouts/physical_keys.h"

namespace vrisk::sim {

SimDesktop::SimDesktop(std::uint32_t startTime) : now_(startTime), started_(startTime) {}

void SimDesktop::Advance(std::uint32_t ms) { now_ += ms; }

void SimDesktop::AdvanceToNextMessage(std::uint32_t timeoutMs) {
    std::uint32_t step = timeoutMs;
    if (const auto next = NextDue()) {
        if ((*next - started_) <= (now_ - started_)) {
            // A message is waiting already: the wait returns at once, but not
            // in no time. A program that blocks without dispatching it (the
            // last stretch of a pause) sees the clock move on, as it would.
            Spend(kLookUs);
            return;
        }
        step = std::min(step, (*next - started_) - (now_ - started_));
    }
    now_ += step;
}

void SimDesktop::Spend(std::uint32_t us) {
    subMs_ += us;
    now_ += subMs_ / 1000u;
    subMs_ %= 1000u;
}

// --- keyboard ---

void SimDesktop::SetKeyScan(char32_t ch, std::uint16_t code) { keyScanOverrides_.emplace_back(ch, code); }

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

void SimDesktop::SetHung(WindowId window, bool hung) {
    if (SimWindow* w = Find(window)) w->setup.hung = hung;
}

void SimDesktop::SetHidden(WindowId window, bool hidden) {
    SimWindow* w = Find(window);
    if (w == nullptr) return;
    w->setup.hidden = hidden;
    if (hidden && foreground_ == window) foreground_ = 0;
    if (hidden && pendingForeground_ == window) pendingForeground_ = 0;
}

SimWindow* SimDesktop::Find(WindowId window) {
    for (auto& w : windows_)
        if (w.id == window) return &w;
    return nullptr;
}

bool SimDesktop::IsOwn(WindowId window) const {
    return std::find(ownWindows_.begin(), ownWindows_.end(), window) != ownWindows_.end();
}

WindowId SimDesktop::NewOwnWindowId() {
    const WindowId id = 0x7000000 + ownWindows_.size() * 0x10;
    ownWindows_.push_back(id);
    return id;
}

void SimDesktop::SetForeground(WindowId window) {
    foreground_ = window;
    pendingForeground_ = 0;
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

bool SimDesktop::DispatchFirstDue(MessageKind kind) {
    auto best = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!IsDue(*it) || it->kind != kind) continue;
        if (best == queue_.end() || (it->due - started_) < (best->due - started_) ||
            ((it->due - started_) == (best->due - started_) && it->seq < best->seq))
            best = it;
    }
    if (best == queue_.end()) return false;
    auto handler = std::move(best->handler);
    queue_.erase(best);
    handler();
    return true;
}

void SimDesktop::FailCall(std::string call, std::string message) {
    failingCalls_.emplace_back(std::move(call), std::move(message));
}

void SimDesktop::MaybeFail(const char* call) const {
    for (const auto& [name, message] : failingCalls_)
        if (name == call) throw host::Error(message);
}

void SimDesktop::RecordBox(BoxRecord box) {
    boxes_.push_back(box);
    TraceEntry t;
    t.kind = TraceEntry::Kind::Box;
    t.box = std::move(box);
    trace_.push_back(std::move(t));
}

void SimDesktop::ClearRecords() {
    keyEvents_.clear();
    boxes_.clear();
    activations_.clear();
    trace_.clear();
    unicodePreparations_.clear();
    keyPreparations_.clear();
}

bool SimDesktop::RecordKey(KeyEvent e) {
    e.time = now_;
    e.focus = GetForegroundWindow();
    if (failKeyEvent && failKeyEvent(e)) throw host::Error("the simulated desktop failed a key event");
    const SimWindow* focused = Find(e.focus);
    if (refuseKeys_ || (focused != nullptr && focused->setup.higherRights)) {
        ++refused_;
        return false;
    }
    keyEvents_.push_back(e);
    TraceEntry t;
    t.kind = TraceEntry::Kind::Key;
    t.key = e;
    trace_.push_back(std::move(t));
    if (onKeyEvent) onKeyEvent(e);
    return true;
}

// --- host::System ---

bool SimDesktop::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t) {
    return RecordKey(KeyEvent{vk, scan, flags, 0, 0, 0, 0});
}

bool SimDesktop::SendUnicodeEvent(char32_t character, bool keyUp) {
    return RecordKey(KeyEvent{0, 0, keyUp ? host::kKeyEventUp : host::kKeyEventDown, 0, character, 0, 0});
}

bool SimDesktop::SendPhysicalKey(PhysicalKey key, bool keyUp) {
    if (!physicalKeysUnavailable_.empty()) throw host::Error(physicalKeysUnavailable_);
    const auto scan = layouts::ScanCodeOfKey(key);
    std::uint32_t flags = keyUp ? host::kKeyEventUp : host::kKeyEventDown;
    if (scan && scan->extended) flags |= host::kKeyEventExtended;
    return RecordKey(KeyEvent{0, scan ? scan->code : std::uint8_t{0}, flags, 0, 0, 0, key});
}

bool SimDesktop::RunsWithHigherRights(WindowId window) {
    const SimWindow* w = Find(window);
    return w != nullptr && Alive(*w) && w->setup.higherRights;
}

std::uint32_t SimDesktop::MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) {
    if (mapType != 0) return 0;
    return tableLayout_ ? tableLayout_->ScanCode(code) : LayoutScanCode(layout_, code);
}

std::uint16_t SimDesktop::VkKeyScanW(char32_t ch) {
    for (auto it = keyScanOverrides_.rbegin(); it != keyScanOverrides_.rend(); ++it)
        if (it->first == ch) return it->second;
    return tableLayout_ ? tableLayout_->KeyScan(ch) : LayoutVkKeyScan(layout_, ch);
}

bool SimDesktop::TypesAsUnicodeEvent(char32_t character) { return unicodeForAscii_ || character >= 0x80; }

void SimDesktop::BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) {
    if (!characters.empty()) unicodePreparations_.push_back(characters);
    if (!keys.empty()) keyPreparations_.push_back(keys);
    keyStringOpen_ = true;
}

void SimDesktop::EndKeyString() { keyStringOpen_ = false; }

std::uint32_t SimDesktop::KeyRepeatDelayMs() { return keyRepeatDelay_; }

WindowId SimDesktop::FindWindowW(const std::string& title) {
    MaybeFail("FindWindowW");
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

std::string SimDesktop::GetWindowTextW(WindowId window) {
    MaybeFail("GetWindowTextW");
    const SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return {};
    return w->setup.title;
}

bool SimDesktop::SendSysCommand(WindowId window, host::SysCommand command, std::uint32_t timeoutMs) {
    MaybeFail("SendSysCommand");
    SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return false;
    if (w->setup.hung) {
        now_ += timeoutMs;  // the sender waits out its timeout
        return false;
    }
    if (command == host::SysCommand::HotKey) {
        activations_.push_back({ActivationKind::SysCommandHotKey, window, now_});
    } else {
        activations_.push_back({ActivationKind::SysCommandRestore, window, now_});
        w->state = ShowState::Normal;
    }
    return true;
}

bool SimDesktop::SetForegroundWindow(WindowId window) {
    SimWindow* w = Find(window);
    if (w == nullptr || !Alive(*w)) return false;
    activations_.push_back({ActivationKind::SetForeground, window, now_});
    if (w->setup.hidden) return false;  // nothing to give the focus to
    switch (w->setup.focus) {
        case FocusBehaviour::Immediate:
            SetForeground(window);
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
    if (foreground_ != 0 && !IsOwn(foreground_) && !Exists(foreground_)) foreground_ = 0;
    return foreground_;
}

std::uint32_t SimDesktop::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    std::uint32_t thread = 0;
    std::uint32_t process = 0;
    if (IsOwn(window)) {
        thread = kOwnThread;
        process = kOwnProcess;
    } else if (const SimWindow* w = Find(window); w != nullptr && Alive(*w)) {
        const auto own = static_cast<std::uint32_t>(0x1000 + w->id);
        thread = w->setup.thread != 0 ? w->setup.thread : own;
        process = w->setup.process != 0 ? w->setup.process : thread;
    }
    if (processId != nullptr) *processId = process;
    return thread;
}

bool SimDesktop::CanTell(WindowFact fact) {
    return std::find(cannotTell_.begin(), cannotTell_.end(), fact) == cannotTell_.end();
}

std::vector<std::string> SimDesktop::ProgramNamesOf(WindowId window) {
    MaybeFail("ProgramNamesOf");
    const SimWindow* w = Find(window);
    return w != nullptr && Alive(*w) ? w->setup.program : std::vector<std::string>{};
}

std::string SimDesktop::ExecutableOf(WindowId window) {
    MaybeFail("ExecutableOf");
    const SimWindow* w = Find(window);
    return w != nullptr && Alive(*w) ? w->setup.executable : std::string{};
}

std::uint32_t SimDesktop::ProcessIdOf(WindowId window) {
    MaybeFail("ProcessIdOf");
    std::uint32_t process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

void SimDesktop::timeBeginPeriod(std::uint32_t) { ++precisePeriodDepth_; }
void SimDesktop::timeEndPeriod(std::uint32_t) { --precisePeriodDepth_; }

}  // namespace vrisk::sim
