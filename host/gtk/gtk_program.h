#pragma once
// The start of the Linux program: the desktop back end first (it decides
// where the window goes), then GTK, then vrisk.

#include <functional>

#include "host/desktop_backend.h"

namespace vrisk::host::gtk {

// Chooses the desktop back end with `chooseDesktop`, initialises GTK on the
// windowing system that goes with it, installs both and runs vrisk. Returns
// the exit status; when either cannot start, says why on stderr and returns
// 1. With VRISK_DEBUG set, says on stderr which back end and window it uses.
int RunGtkProgram(int argc, char** argv, const std::function<DesktopBackend()>& chooseDesktop);

}  // namespace vrisk::host::gtk
