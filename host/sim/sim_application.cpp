#include "host/sim/sim_application.h"

#include <utility>

#include "host/command_line.h"
#include "host/guarded.h"
#include "host/utf8.h"

namespace vrisk::sim {

// --- SimMemo ---

void SimMemo::SetText(const std::string& text) {
    text_ = text;
    selStart_ = 0;
    selLength_ = 0;
    scrolledTo_ = 0;
}

void SimMemo::SetSelStart(std::size_t pos) {
    const std::size_t length = utf8::Length(text_);
    selStart_ = pos < length ? pos : length;
    selLength_ = 0;
}

void SimMemo::SetSelLength(std::size_t length) {
    const std::size_t room = utf8::Length(text_) - selStart_;
    selLength_ = length < room ? length : room;
}

bool SimMemo::ShowsEnd() const { return scrolledTo_ == utf8::Length(text_) && selLength_ == 0; }

std::vector<std::string> SimMemo::Lines() const {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text_.find("\r\n", from);
        lines.push_back(text_.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return lines;
        from = at + 2;
    }
}

// --- SimForm ---

SimForm::SimForm(SimApplication& app, SimDesktop& desktop, host::FormHandlers handlers)
    : app_(app), desktop_(desktop), handlers_(std::move(handlers)), id_(desktop.NewOwnWindowId()) {}

void SimForm::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (onVisibilityChange) onVisibilityChange(visible);
}

void SimForm::Close() {
    ++closeCount_;
    if (handlers_.onClose) handlers_.onClose();
}

void SimForm::ClickSendIt(std::uint32_t delay) {
    desktop_.Post(
        [this] {
            if (!visible_ || Closed()) return;
            desktop_.SetForeground(id_);  // a click brings the window to the front
            if (handlers_.onSendItClick) app_.Guarded(handlers_.onSendItClick);
        },
        delay);
}

void SimForm::UserClose(std::uint32_t delay) {
    desktop_.Post(
        [this] {
            if (!visible_ || Closed()) return;
            app_.Guarded([this] { Close(); });
        },
        delay, MessageKind::Close);
}

void SimForm::PostClose(std::uint32_t delay) {
    desktop_.Post(
        [this] {
            if (Closed()) return;
            app_.Guarded([this] { Close(); });
        },
        delay, MessageKind::Close);
}

// --- SimApplication ---

SimApplication::SimApplication(SimDesktop& desktop, std::string commandLine)
    : desktop_(desktop), commandLine_(std::move(commandLine)) {}

host::Form& SimApplication::CreateMainForm(const host::FormHandlers& handlers) {
    form_ = std::make_unique<SimForm>(*this, desktop_, handlers);
    if (handlers.onCreate) handlers.onCreate();
    return *form_;
}

void SimApplication::Guarded(const std::function<void()>& handler) { host::Guarded(*this, handler); }

void SimApplication::RaiseSignal(std::uint32_t delay) {
    desktop_.Post(
        [this] {
            if (form_ && !form_->Closed()) Guarded([this] { form_->Close(); });
        },
        delay, MessageKind::Close);
}

bool SimApplication::DispatchGuarded() {
    // A message posted by a test may throw; the program's own handlers are
    // guarded where they are posted. One that threw was taken all the same.
    bool ran = false;
    Guarded([&] {
        ran = true;
        ran = desktop_.DispatchPending();
    });
    return ran;
}

bool SimApplication::TakeStopRequest() {
    bool took = false;
    Guarded([&] { took = desktop_.DispatchFirstDue(MessageKind::Close); });
    return took;
}

void SimApplication::ProcessMessages() {
    while (DispatchGuarded()) {
    }
}

void SimApplication::WaitForMessageOrTimeout(std::uint64_t timeoutUs) {
    desktop_.CountBlockingWait();
    // The virtual clock counts whole milliseconds: the time left, rounded up.
    const std::uint64_t ms = (timeoutUs + 999u) / 1000u;
    desktop_.AdvanceToNextMessage(ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms));
}

bool SimApplication::PumpKeyboardMessage() { return desktop_.DispatchPending(true); }

void SimApplication::ShowMessageBox(const std::string& text, const std::string& caption) {
    BoxRecord box{0, caption, text, desktop_.Now()};
    desktop_.RecordBox(box);
    // The box comes to the front while it waits, and gives the focus back
    // when it goes, unless something else took it meanwhile.
    if (boxId_ == 0) boxId_ = desktop_.NewOwnWindowId();
    const WindowId before = desktop_.GetForegroundWindow();
    desktop_.SetForeground(boxId_);
    if (onMessageBox) onMessageBox(box);
    // Owned by no window: the program's messages go on being dispatched.
    const std::uint32_t start = desktop_.Now();
    for (;;) {
        ProcessMessages();
        if (form_ && form_->Closed()) break;  // closed with the window
        const std::uint32_t waited = desktop_.Now() - start;
        if (waited >= boxAnswerMs_) break;
        desktop_.AdvanceToNextMessage(boxAnswerMs_ - waited);
    }
    if (desktop_.GetForegroundWindow() == boxId_) desktop_.SetForeground(before);
}

std::vector<std::string> SimApplication::Arguments() const {
    std::vector<std::string> args = host::SplitCommandLine(commandLine_);
    if (!args.empty()) args.erase(args.begin());  // the program's name
    return args;
}

void SimApplication::Run() {
    bool idleDue = true;  // the queue is empty once the window is up
    while (form_ && !form_->Closed()) {
        if (DispatchGuarded()) {
            idleDue = true;
            continue;
        }
        if (idleDue) {
            idleDue = false;
            if (onIdle_) {
                // A copy: the handler may unhook itself while it runs.
                const std::function<void()> idle = onIdle_;
                Guarded(idle);
            }
            continue;
        }
        const std::optional<std::uint32_t> next = desktop_.NextDue();
        if (!next) return;  // nothing queued and idle handled: nothing more can happen
        const std::uint32_t ahead = *next - desktop_.Now();
        desktop_.Advance(ahead == 0 || ahead > 0x7FFFFFFFu ? 1 : ahead);
    }
}

void SimApplication::ShowBox(BoxKind kind, std::string caption, std::string text) {
    boxes_.push_back({kind, std::move(caption), std::move(text), desktop_.Now()});
    if (onBox) {
        const ToolkitBox shown = boxes_.back();  // the hook may show another box
        onBox(shown);
    }
    // The program's windows are disabled, but a close message still reaches
    // them (a task killer's, a signal), and closes the box with the window.
    TakeStopRequest();
}

void SimApplication::ShowException(const std::exception& error) {
    ShowBox(BoxKind::ExceptionReport, "vrisk", error.what());
}

void SimApplication::MessageDlg(const std::string& text) { ShowBox(BoxKind::ErrorDialog, "Error", text); }

}  // namespace vrisk::sim
