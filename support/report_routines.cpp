/*
 * Reporting helpers on the host: a "vrisk: " line on standard error, a formatted modal box, and a
 * memo scrolled to its end.
 */
#include "support/report_routines.h"

#include "host/system.h"
#include "host/utf8.h"

namespace vrisk {

bool ShowBoxes = true;

void ReportToStandardError(const std::string& text) { host::system().WriteStandardError("vrisk: " + text); }

void ErrorDialog(const std::string& format, host::FormatArgs args) {
    host::application().MessageDlg(host::Format(format, args));
}

void ScrollMemoToEnd(host::Memo& memo) {
    // The caret is placed by character count, not byte count.
    memo.SetSelStart(utf8::Length(memo.Text()));
    memo.SetSelLength(0);
    memo.ScrollCaret();
}

}  // namespace vrisk
