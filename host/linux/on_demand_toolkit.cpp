#include "host/linux/on_demand_toolkit.h"

#include <poll.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "host/guarded.h"
#include "host/linux/toolkit_module.h"
#include "host/posix/standard_error.h"
#include "host/utf8.h"

namespace vrisk::host::linux_desktop {

// ---------------------------------------------------------------- controls

std::string OnDemandEdit::Text() const { return real_ ? real_->Text() : text_; }

void OnDemandEdit::SetText(const std::string& text) {
    if (real_)
        real_->SetText(text);
    else
        text_ = text;
}

void OnDemandEdit::Attach(Edit& edit) {
    real_ = &edit;
    edit.SetText(text_);
}

std::string OnDemandMemo::Text() const { return real_ ? real_->Text() : text_; }

void OnDemandMemo::SetText(const std::string& text) {
    if (real_) return real_->SetText(text);
    // As a memo control does: new text puts the caret and the view back at the start.
    text_ = text;
    selStart_ = selLength_ = 0;
    scrolled_ = false;
}

void OnDemandMemo::SetSelStart(std::size_t pos) {
    if (real_) return real_->SetSelStart(pos);
    selStart_ = std::min(pos, utf8::Length(text_));
    selLength_ = 0;
}

void OnDemandMemo::SetSelLength(std::size_t length) {
    if (real_) return real_->SetSelLength(length);
    selLength_ = std::min(length, utf8::Length(text_) - selStart_);
}

void OnDemandMemo::ScrollCaret() {
    if (real_) return real_->ScrollCaret();
    scrolled_ = true;
}

void OnDemandMemo::Attach(Memo& memo) {
    real_ = &memo;
    memo.SetText(text_);
    memo.SetSelStart(selStart_);
    memo.SetSelLength(selLength_);
    if (scrolled_) memo.ScrollCaret();
}

// ---------------------------------------------------------------- form

OnDemandForm::OnDemandForm(OnDemandApplication& app, FormHandlers handlers, StandInWindow* standIn)
    : app_(app), handlers_(std::move(handlers)), standIn_(standIn) {
    if (standIn_) standIn_->SetTitle(caption_);
}

std::string OnDemandForm::Caption() const { return real_ ? real_->Caption() : caption_; }

void OnDemandForm::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (real_)
        real_->SetCaption(caption);
    else if (standIn_)
        standIn_->SetTitle(caption);
}

bool OnDemandForm::Visible() const { return real_ ? real_->Visible() : showPending_; }

void OnDemandForm::SetVisible(bool visible) {
    if (real_) return real_->SetVisible(visible);
    // To be seen it needs the toolkit, which comes at the window's next turn:
    // a program that closes it first never loads one.
    showPending_ = visible && !closed_;
}

void OnDemandForm::SetFormStyle(FormStyle style) {
    style_ = style;
    if (real_) real_->SetFormStyle(style);
}

void OnDemandForm::Close() {
    if (real_) {
        real_->Close();
        return;
    }
    if (closed_) return;
    closed_ = true;
    showPending_ = false;
    if (handlers_.onClose) handlers_.onClose();
    app_.Terminate();
}

void OnDemandForm::Attach(Form& form) {
    real_ = &form;
    form.SetCaption(caption_);
    form.SetFormStyle(style_);
    editwname_.Attach(form.editwname());
    editKeys_.Attach(form.EditKeys());
    memo1_.Attach(form.Memo1());
    standIn_ = nullptr;
    app_.DropStandIn();
    if (showPending_) form.SetVisible(true);
    showPending_ = false;
}

// ---------------------------------------------------------------- application

OnDemandApplication::OnDemandApplication(std::vector<std::string> arguments, DesktopBackend desktop)
    : arguments_(std::move(arguments)),
      windowingSystems_(std::move(desktop.windowingSystems)),
      system_(std::move(desktop.system)),
      standIn_(std::move(desktop.standIn)) {}

OnDemandApplication::~OnDemandApplication() {
    // However the program ends (a run that returned, an error that left it
    // early): the stand-in uses the System's connection, so it goes first.
    standIn_.reset();
    // The System lets go of its keys: a signal meanwhile still meets the stop
    // handlers, not the default that would end the process there.
    system_.reset();
    // The form refers to the toolkit's window, which goes with the toolkit.
    form_.reset();
    toolkit_.reset();
}

Form& OnDemandApplication::CreateMainForm(const FormHandlers& handlers) {
    form_ = std::make_unique<OnDemandForm>(*this, handlers, standIn_.get());
    if (handlers.onCreate) handlers.onCreate();
    return *form_;
}

Application* OnDemandApplication::Toolkit() {
    if (toolkit_ || loadFailed_) return toolkit_.get();
    std::string error;
    module_ = ToolkitModule::Load(error);
    if (module_) {
        ToolkitRequest request;
        request.arguments = arguments_;
        request.windowingSystems = windowingSystems_;
        request.stops = StopSource{signals_.fd(), [this] { return signals_.Take(); }};
        toolkit_ = module_->Make(request, error);
    }
    if (!toolkit_) {
        // Nobody can see the window or the box the program wanted to show:
        // it says so and ends, rather than wait for a click that cannot come.
        loadFailed_ = true;
        WriteLineToStandardError("vrisk: cannot show its window: " + error);
        if (form_) form_->Close();
        return nullptr;
    }
    if (form_) {
        FormHandlers handlers = form_->handlers();
        handlers.onCreate = nullptr;  // it ran when the program's window was made
        form_->Attach(toolkit_->CreateMainForm(handlers));
    }
    toolkit_->SetOnIdle(onIdle_);
    return toolkit_.get();
}

void OnDemandApplication::SetOnIdle(std::function<void()> onIdle) {
    onIdle_ = std::move(onIdle);
    if (toolkit_) toolkit_->SetOnIdle(onIdle_);
}

void OnDemandApplication::ShowIfPending() {
    if (form_ && form_->ShowPending()) Toolkit();
}

void OnDemandApplication::ProcessMessages() {
    ShowIfPending();
    if (toolkit_) return toolkit_->ProcessMessages();
    // Stop requests are all there is to dispatch without a window.
    TakeStopRequest();
}

void OnDemandApplication::WaitForMessageOrTimeout(std::uint64_t timeoutUs) {
    ShowIfPending();
    if (toolkit_) return toolkit_->WaitForMessageOrTimeout(timeoutUs);
    pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {standIn_ ? standIn_->fd() : -1, POLLIN, 0}};
    const timespec timeout{static_cast<time_t>(timeoutUs / 1000000u), static_cast<long>(timeoutUs % 1000000u * 1000u)};
    if (ppoll(fds, standIn_ ? 2 : 1, &timeout, nullptr) > 0 && standIn_ && (fds[1].revents & POLLIN) != 0)
        standIn_->ReadPending();
}

bool OnDemandApplication::TakeStopRequest() {
    if (toolkit_) return toolkit_->TakeStopRequest();
    const bool signalled = signals_.Take();
    const bool closeMessage = standIn_ && standIn_->TakeCloseRequest();
    if (!signalled && !closeMessage) return false;
    if (form_) Guarded(*this, [this] { form_->Close(); });
    return true;
}

bool OnDemandApplication::PumpKeyboardMessage() { return toolkit_ && toolkit_->PumpKeyboardMessage(); }

void OnDemandApplication::CallIdle() {
    if (!onIdle_) return;
    // A copy: the handler may clear or replace itself while it runs.
    const std::function<void()> idle = onIdle_;
    Guarded(*this, idle);
}

void OnDemandApplication::Run() {
    bool idleDue = true;  // the queue is empty once the window is up
    while (!terminated_) {
        ShowIfPending();
        if (toolkit_) {
            toolkit_->Run();
            break;
        }
        if (TakeStopRequest()) {
            idleDue = true;
            continue;
        }
        if (idleDue) {
            idleDue = false;
            CallIdle();
            continue;
        }
        WaitForMessageOrTimeout(std::uint64_t{60} * 1000000u);
        idleDue = true;
    }
    // The program's window is closed: so is its stand-in.
    standIn_.reset();
}

void OnDemandApplication::ShowException(const std::exception& error) {
    if (Application* toolkit = Toolkit()) toolkit->ShowException(error);
}

void OnDemandApplication::MessageDlg(const std::string& text) {
    if (Application* toolkit = Toolkit()) toolkit->MessageDlg(text);
}

void OnDemandApplication::ShowMessageBox(const std::string& text, const std::string& caption) {
    if (Application* toolkit = Toolkit()) toolkit->ShowMessageBox(text, caption);
}

}  // namespace vrisk::host::linux_desktop
