#pragma once
// Reporting routines on the toolkit: the modal error box and the log's scrolling.

#include <string>

#include "host/format.h"
#include "host/toolkit.h"

namespace vrisk {

// Boxes are shown (on at start); "ob-" turns them off for runs nobody watches:
// what a box would say goes to the log instead, and the run goes on.
extern bool ShowBoxes;

// "vrisk: " and `text` on the process's standard error, when it has one.
void ReportToStandardError(const std::string& text);

// A modal error box with one OK button. Formats with the plain toolkit call, so
// a format that does not match its arguments raises host::Error here.
void ErrorDialog(const std::string& format, host::FormatArgs args = {});

// Caret to the end of the text, nothing selected, and the caret scrolled into view.
void ScrollMemoToEnd(host::Memo& memo);

}  // namespace vrisk
