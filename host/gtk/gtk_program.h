#pragma once
// The start of the Linux program, shared by its main and the window tests'
// stand-in: GTK first, then the desktop back end, then vrisk.

#include <functional>
#include <memory>

#include "host/system.h"

namespace vrisk::host::gtk {

// Initialises GTK, installs the System that `makeSystem` makes and the GTK
// toolkit, and runs vrisk. Returns the exit status; when GTK or the System
// cannot start, says why on stderr and returns 1.
int RunGtkProgram(int argc, char** argv, const std::function<std::unique_ptr<System>()>& makeSystem);

}  // namespace vrisk::host::gtk
