// The Linux program: the GTK 3 window over the X11 desktop back end.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/information.h"
#include "host/gtk/gtk_program.h"
#include "host/x11/x11_system.h"

int main(int argc, char** argv) {
    // --help and --version answer on standard output, with no display needed.
    if (const auto text = vrisk::InformationText(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return vrisk::host::gtk::RunGtkProgram(
        argc, argv, [] { return std::make_unique<vrisk::host::x11::X11System>(); });
}
