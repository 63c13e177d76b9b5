#pragma once
// Reporting routines on the toolkit: the modal error box and the log's scrolling.

#include <string>

#include "host/format.h"
#include "host/toolkit.h"

namespace vrisk {

// A modal error box with one OK button. Formats with the plain toolkit call, so
// a format that does not match its arguments raises host::Error here.
void ErrorDialog(const std::string& format, host::FormatArgs args = {});

// Caret to the end of the text, nothing selected, and the caret scrolled into view.
void ScrollMemoToEnd(host::Memo& memo);

}  // namespace vrisk
