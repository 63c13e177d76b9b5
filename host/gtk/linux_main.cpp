// The Linux program: the GTK 3 window over the desktop back end chosen at
// start (wlroots' Wayland protocols, or X11).

#include "host/gtk/gtk_program.h"
#include "host/linux/backend_choice.h"

int main(int argc, char** argv) {
    return vrisk::host::gtk::RunGtkProgram(argc, argv, vrisk::host::linux_desktop::ChooseDesktopBackend);
}
