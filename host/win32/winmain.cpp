// The Windows program: install the user32/winmm back end and run vrisk.

#include <exception>

#include "app/program.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "host/win32/win32_handles.h"
#include "host/win32/win32_system.h"
#include "host/win32/win32_toolkit.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    vrisk::host::win32::Win32System system;
    vrisk::host::win32::Win32Application application(instance);
    vrisk::host::SetSystem(&system);
    vrisk::host::SetApplication(&application);
    int status = 1;
    try {
        status = vrisk::RunProgram();
    } catch (const std::exception& error) {
        // Nothing above us would report it: a GUI program has no console.
        application.ShowException(error);
    }
    vrisk::host::SetApplication(nullptr);
    vrisk::host::SetSystem(nullptr);
    return status;
}
