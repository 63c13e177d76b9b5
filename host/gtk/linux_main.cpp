// The Linux program: the GTK 3 window over the desktop back end chosen at
// start (wlroots' Wayland protocols, or X11).

#include <cstdio>
#include <string>
#include <vector>

#include "app/information.h"
#include "host/gtk/gtk_program.h"
#include "host/linux/backend_choice.h"

int main(int argc, char** argv) {
    // --help and --version answer on standard output, with no display needed.
    if (const auto text = vrisk::InformationText(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return vrisk::host::gtk::RunGtkProgram(argc, argv, vrisk::host::linux_desktop::ChooseDesktopBackend);
}
