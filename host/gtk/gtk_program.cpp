#include "host/gtk/gtk_program.h"

#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/program.h"
#include "host/gtk/gtk_application.h"
#include "host/gtk/gtk_windowing.h"
#include "host/toolkit.h"

namespace vrisk::host::gtk {
namespace {

// Installs the back ends for the run and takes them away again, however it ends.
class Installed {
public:
    Installed(System& system, Application& application) {
        SetSystem(&system);
        SetApplication(&application);
    }
    ~Installed() {
        SetApplication(nullptr);
        SetSystem(nullptr);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// VRISK_DEBUG set to anything but empty or 0.
bool DebugWanted() {
    const char* debug = std::getenv("VRISK_DEBUG");
    return debug != nullptr && *debug != '\0' && std::string(debug) != "0";
}

}  // namespace

int RunGtkProgram(int argc, char** argv, const std::function<DesktopBackend()>& chooseDesktop) {
    try {
        DesktopBackend desktop = chooseDesktop();
        Gtk3Application application(argc, argv, desktop.windowingSystems);
        // Goes before the application: while the System lets go of its keys,
        // a signal still meets the application's handlers, not the default
        // that would end the process there.
        const std::unique_ptr<System> system = std::move(desktop.system);
        if (DebugWanted())
            std::fprintf(stderr, "vrisk: desktop back end %s; window on %s\n", desktop.description.c_str(),
                         WindowingName(gdk_display_get_default()));
        Installed installed(*system, application);
        return RunProgram();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrisk: %s\n", error.what());
        return 1;
    }
}

}  // namespace vrisk::host::gtk
