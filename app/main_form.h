#pragma once
// TForm1, the program's one window: target name, command window, "&Send It"
// and the log, with start-up, the command sources, the interpreter and the
// reporting routines.

#include <exception>
#include <string>
#include <vector>

#include "host/format.h"
#include "host/toolkit.h"

namespace vrisk {

class TForm1 {
public:
    // Has the toolkit create the main window wired to this object's handlers.
    void Create();
    host::Form& Window() { return *window_; }

    host::Edit& editwname() { return window_->editwname(); }
    host::Edit& EditKeys() { return window_->EditKeys(); }
    host::Memo& Memo1() { return window_->Memo1(); }

    // --- events ---
    // Hooks StartUp on the application's idle event.
    void FormCreate();
    // Sets StopRequested and stops a run that is still going; the close goes
    // on and ends the program.
    void FormClose();
    // Runs the command window's text. An error that leaves the run is passed on
    // to the toolkit's error report.
    void ButtonDOitClick();

    // --- start-up and command sources ---
    void StartUp();
    void ProcessCommandLine();

    // Runs (send) or previews a list of items.
    void RunCommands(const std::vector<std::string>& items, bool send);

    // --- window and reporting ---
    void SetWindowCaption(const std::string& suffix);
    void ScrollLog();
    // Appends `line` to the log as a new line.
    void LogLine(const std::string& line);
    // Shows the window (unless boxes are off) and appends the message to the
    // log's last line; the message also goes to standard error.
    void LogError(const std::string& format, host::FormatArgs args = {});
    // Shows the window, sets DontClose, shows the error box, then logs. With
    // boxes off, only logs: a run nobody watches goes on, and ends.
    void ReportError(const std::string& format, host::FormatArgs args = {});
    // An error that ended a run: the toolkit's error report, or with boxes
    // off the log. On standard error either way.
    void ReportException(const std::exception& error);

private:
    host::Form* window_ = nullptr;
};

// The program's window, while the program runs.
extern TForm1* Form1;

}  // namespace vrisk
