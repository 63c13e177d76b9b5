// The Linux program: the X11 back end and the GTK window, then vrisk.

#include <cstdio>
#include <exception>

#include "app/program.h"
#include "host/gtk/gtk_toolkit.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "host/x11/x11_system.h"

int main(int argc, char** argv) {
    try {
        vrisk::host::gtk::Gtk3Application application(argc, argv);
        vrisk::host::x11::X11System system;
        vrisk::host::SetSystem(&system);
        vrisk::host::SetApplication(&application);
        const int status = vrisk::RunProgram();
        vrisk::host::SetApplication(nullptr);
        vrisk::host::SetSystem(nullptr);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrisk: %s\n", error.what());
        return 1;
    }
}
