#include "support/report_routines.h"

#include "host/system.h"

namespace vrisk {

void ErrorDialog(const std::string& format, host::FormatArgs args) {
    host::application().MessageDlg(host::Format(format, args));
}

void ScrollMemoToEnd(host::Memo& memo) {
    memo.SetSelStart(memo.Text().size());
    memo.SetSelLength(0);
    host::system().SendMessageA(memo.Handle(), host::kEmScrollCaret, 0, 0);
}

}  // namespace vrisk
