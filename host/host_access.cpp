#include <cassert>

#include "host/system.h"
#include "host/toolkit.h"

namespace vrisk::host {
namespace {
System* currentSystem = nullptr;
Application* currentApplication = nullptr;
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

}  // namespace vrisk::host
