#include <cassert>
#include <string>
#include <utility>

#include "host/errors.h"
#include "host/input_files.h"

#include "host/system.h"
#include "host/toolkit.h"

namespace vrisk::host {
namespace {
System* currentSystem = nullptr;
Application* currentApplication = nullptr;
bool (*stopCheck)() = nullptr;
std::string backendName;
InputFiles* currentInputFiles = nullptr;
}  // namespace

InputFiles& inputFiles() {
    if (currentInputFiles == nullptr) throw Error("this program reads no files or standard input");
    return *currentInputFiles;
}

void SetInputFiles(InputFiles* files) { currentInputFiles = files; }

bool System::SendPhysicalKey(PhysicalKey, bool) {
    throw Error("this desktop's back end cannot send keys by their place");
}

std::string System::PhysicalKeysUnavailable() {
    return backendName.empty() ? "this desktop's back end cannot send keys by their place (not yet)"
                               : "the " + backendName + " back end cannot send keys by their place (not yet)";
}

const std::string& BackendName() { return backendName; }

void SetBackendName(std::string name) { backendName = std::move(name); }

System& system() {
    assert(currentSystem != nullptr && "no host system installed");
    return *currentSystem;
}

void SetSystem(System* s) { currentSystem = s; }

Application& application() {
    assert(currentApplication != nullptr && "no host application installed");
    return *currentApplication;
}

void SetApplication(Application* app) { currentApplication = app; }

bool StopWanted() { return stopCheck != nullptr && stopCheck(); }

void SetStopCheck(bool (*check)()) { stopCheck = check; }

}  // namespace vrisk::host
