#include "host/gtk/gtk_program.h"

#include <cstdio>
#include <exception>

#include "app/program.h"
#include "host/gtk/gtk_application.h"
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

}  // namespace

int RunGtkProgram(int argc, char** argv, const std::function<std::unique_ptr<System>()>& makeSystem) {
    try {
        Gtk3Application application(argc, argv);
        const std::unique_ptr<System> system = makeSystem();
        Installed installed(*system, application);
        return RunProgram();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrisk: %s\n", error.what());
        return 1;
    }
}

}  // namespace vrisk::host::gtk
