#include "app/main_form.h"

#include <exception>

#include "app/fixed_texts.h"
#include "app/run_state.h"
#include "host/delimited_text.h"
#include "host/errors.h"
#include "keys/sendkeys.h"
#include "support/report_routines.h"
#include "support/run_outcome.h"
#include "support/text_routines.h"
#include "support/wait.h"

namespace vrisk {

TForm1* Form1 = nullptr;

namespace {
// "go" as the first argument, written exactly so: send, with the window hidden.
bool StartsWithGo(const std::vector<std::string>& args) { return !args.empty() && args.front() == "go"; }
}  // namespace

void TForm1::Create() {
    host::FormHandlers handlers;
    handlers.onCreate = [this] { FormCreate(); };
    handlers.onClose = [this] { FormClose(); };
    handlers.onSendItClick = [this] { ButtonDOitClick(); };
    window_ = &host::application().CreateMainForm(handlers);
    // A "go" run never shows the window unless something asks for it. Under
    // Wine a window shown and hidden again leaves a focus event behind whose
    // handling releases the Shift of the first key.
    if (!StartsWithGo(host::application().Arguments())) Window().SetVisible(true);
}

void TForm1::FormCreate() {
    // Start-up waits until the window is up and the queue is first empty.
    host::application().SetOnIdle([this] { StartUp(); });
}

void TForm1::FormClose() {
    StopRequested = true;
    ProgramClosing = true;  // a run still going stops at its next key or wait
}

void TForm1::ButtonDOitClick() {
    const std::vector<std::string> items = host::SplitDelimitedText(EditKeys().Text());
    try {
        RunCommands(items, true);
    } catch (const std::exception& error) {
        ReportException(error);
    } catch (...) {
        ErrorSeen = true;
        throw;
    }
}

void TForm1::StartUp() {
    host::application().SetOnIdle({});
    SetWindowCaption("");
    Memo1().SetText(HelpText);
    EditKeys().SetText(DefaultCommand);
    editwname().SetText(DefaultTarget);
    try {
        ProcessCommandLine();
    } catch (const std::exception& error) {
        // Report it, then leave the window up (shown again if "go" hid it) so the
        // user can read the log and close it: no hidden process stays behind.
        // With boxes off nobody is there to read it: the program ends.
        ReportException(error);
        if (ShowBoxes && !ProgramClosing) {
            Window().SetVisible(true);
            ScrollLog();
            return;
        }
    }
    if (ProgramClosing) return;  // stopped: the window is closing already
    if (!DontClose)
        Window().Close();
    else if (!Window().Visible())
        Window().SetVisible(true);  // "go" hid it, and something asks to keep it open
    ScrollLog();
}

void TForm1::ProcessCommandLine() {
    std::vector<std::string> items = host::application().Arguments();
    if (StartsWithGo(items)) {
        Window().SetVisible(false);
        items.erase(items.begin());
        GoMode = true;
    }
    if (!GoMode) DontClose = true;  // a preview, or no arguments, keeps the window open
    if (!items.empty()) {
        RunCommands(items, GoMode);
    } else if (GoMode) {
        DontClose = true;
        NoteFailure(host::ExitStatus::Malformed);
        ReportError("\"go\" with blank command-line!");
    }
}

void TForm1::SetWindowCaption(const std::string& suffix) {
    Window().SetCaption(SafeFormat(CaptionFormat, {"11", '5', "16", "ur", suffix}));
}

void TForm1::ScrollLog() { ScrollMemoToEnd(Memo1()); }

void TForm1::LogLine(const std::string& line) {
    Memo1().SetText(Memo1().Text() + "\r\n" + line);
    ScrollLog();
}

void TForm1::LogError(const std::string& format, host::FormatArgs args) {
    ErrorSeen = true;
    if (ShowBoxes) Window().SetVisible(true);
    const std::string message = SafeFormat(format, args);
    // No line break: the message lands on the line of the item that caused it.
    Memo1().SetText(Memo1().Text() + "  ERROR:" + message);
    ScrollLog();
    ReportToStandardError(message);
}

void TForm1::ReportError(const std::string& format, host::FormatArgs args) {
    ErrorSeen = true;
    if (ShowBoxes) {
        Window().SetVisible(true);
        DontClose = true;
        ErrorDialog("vrisk:" + format, args);
    }
    LogError(format, args);
}

void TForm1::ReportException(const std::exception& error) {
    if (const auto* target = dynamic_cast<const TargetError*>(&error))
        NoteFailure(target->status());
    else if (dynamic_cast<const host::ConvertError*>(&error) != nullptr)
        NoteFailure(host::ExitStatus::Malformed);  // a number that is not one
    else if (dynamic_cast<const host::DesktopFailed*>(&error) != nullptr)
        NoteFailure(host::ExitStatus::Unreachable);
    ErrorSeen = true;
    if (!ShowBoxes) {
        LogError("%s", {std::string(error.what())});
        return;
    }
    ReportToStandardError(error.what());
    host::application().ShowException(error);
}

}  // namespace vrisk
