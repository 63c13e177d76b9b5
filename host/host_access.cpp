#include <cassert>

#include "host/system.h"
#include "host/toolkit.h"

namespace vrisk::host {
namespace {
System* currentSystem = nullptr;
Application* currentApplication = nullptr;
bool (*stopCheck)() = nullptr;
}  // namespace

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
