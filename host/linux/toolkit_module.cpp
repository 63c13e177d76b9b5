#include "host/linux/toolkit_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/toolkit_abi.h"

namespace vrisk::host::linux_desktop {
namespace {

constexpr char kModuleName[] = "vrisk-gtk.so";

// The directory the running program is in, from the kernel's own link.
std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// Whether the module at `place` was built with this program: its mark is
// read, never past the length of ours, before anything else of it is used.
// A module of another build may differ in any type the two share.
bool MarkMatches(void* handle, const std::string& place, std::string& error) {
    const auto* mark = static_cast<const char*>(dlsym(handle, kToolkitAbiSymbol));
    if (mark == nullptr) {
        error = dlsym(handle, kMakeToolkitSymbol) != nullptr
                    ? place + " is the window toolkit of an older vrisk (it carries no mark; this program is " +
                          kToolkitAbi + "): install the one built with it"
                    : place + " is not vrisk's window toolkit";
        return false;
    }
    const std::size_t length = strnlen(mark, sizeof kToolkitAbi);
    if (length == sizeof kToolkitAbi - 1 && std::memcmp(mark, kToolkitAbi, length) == 0) return true;
    error = place + " is the window toolkit of another build of vrisk (" + std::string(mark, length) +
            (length == sizeof kToolkitAbi ? "..." : "") + "; this program is " + kToolkitAbi +
            "): install the one built with it";
    return false;
}

}  // namespace

std::unique_ptr<ToolkitModule> ToolkitModule::Load(std::string& error) {
    const std::string directory = ProgramDirectory();
    if (directory.empty()) {
        error = "cannot tell where the program is, to load its window toolkit";
        return nullptr;
    }
    return LoadFirst({directory + "/" + kModuleName, directory + "/../lib/vrisk/" + kModuleName}, error);
}

std::unique_ptr<ToolkitModule> ToolkitModule::LoadFirst(const std::vector<std::string>& places, std::string& error) {
    std::string tried;
    for (const std::string& place : places) {
        if (access(place.c_str(), R_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + place;
            continue;
        }
        void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = "cannot load the window toolkit " + place + ": " + (why ? why : "unknown error");
            return nullptr;
        }
        // Left loaded when refused too: its libraries' constructors have run,
        // and what they leave behind would point at nothing.
        if (!MarkMatches(handle, place, error)) return nullptr;
        auto* make = reinterpret_cast<MakeToolkitFunction>(dlsym(handle, kMakeToolkitSymbol));
        if (make == nullptr) {
            error = place + " is not vrisk's window toolkit";
            return nullptr;
        }
        return std::unique_ptr<ToolkitModule>(new ToolkitModule(make));
    }
    error = "the window toolkit is not installed (looked for " + tried + ")";
    return nullptr;
}

std::unique_ptr<Application> ToolkitModule::Make(const ToolkitRequest& request, std::string& error) const {
    return std::unique_ptr<Application>(make_(request, error));
}

}  // namespace vrisk::host::linux_desktop
