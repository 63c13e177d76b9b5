// The GTK toolkit as a loadable module: the program loads it when it first
// needs its window or a box, checks the mark of the build it came from, and
// makes the Application through this one function. No exception crosses
// into the program's loader.

#include <exception>
#include <string>
#include <type_traits>

#include "host/gtk/gtk_application.h"
#include "host/toolkit_abi.h"
#include "host/toolkit_module.h"

// Read by the loader before anything else of the module.
extern "C" __attribute__((visibility("default"))) const char vrisk_toolkit_abi[] = VRISK_TOOLKIT_ABI;

extern "C" __attribute__((visibility("default"))) vrisk::host::Application* vrisk_make_toolkit(
    const vrisk::host::ToolkitRequest& request, std::string& error) {
    try {
        return new vrisk::host::gtk::Gtk3Application(request);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "the window toolkit failed to start";
    }
    return nullptr;
}

// The loader checks the entry point's type against its own.
static_assert(std::is_same_v<decltype(&vrisk_make_toolkit), vrisk::host::MakeToolkitFunction>);
