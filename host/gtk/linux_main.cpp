// The Linux program: the GTK 3 window over the X11 desktop back end.

#include <memory>

#include "host/gtk/gtk_program.h"
#include "host/x11/x11_system.h"

int main(int argc, char** argv) {
    return vrisk::host::gtk::RunGtkProgram(
        argc, argv, [] { return std::make_unique<vrisk::host::x11::X11System>(); });
}
