#pragma once
// Finding and loading the window toolkit module: beside the program
// (dist/linux/vrisk-gtk.so, a build tree), or where the package puts it
// (/usr/lib/vrisk/vrisk-gtk.so beside /usr/bin/vrisk). Only those places,
// found from the program's own path: nothing in the environment chooses
// what code it loads.

#include <memory>
#include <string>
#include <vector>

#include "host/toolkit_module.h"

namespace vrisk::host::linux_desktop {

class ToolkitModule {
public:
    // The module, or null with `error` saying what was tried.
    static std::unique_ptr<ToolkitModule> Load(std::string& error);
    // The module at the first of `places` that exists, if it carries this
    // build's mark; else null with `error` saying why. Load's places are
    // beside the program and under ../lib/vrisk.
    static std::unique_ptr<ToolkitModule> LoadFirst(const std::vector<std::string>& places, std::string& error);
    // Never unloaded: a toolkit leaves hooks in the process that would then
    // point at nothing.
    ~ToolkitModule() = default;

    // The toolkit's Application, or null with `error` set.
    std::unique_ptr<Application> Make(const ToolkitRequest& request, std::string& error) const;

private:
    explicit ToolkitModule(MakeToolkitFunction make) : make_(make) {}
    MakeToolkitFunction make_;
};

}  // namespace vrisk::host::linux_desktop
