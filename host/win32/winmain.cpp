// The Windows program: install the user32/winmm back end and run vrisk.

#include <exception>

#include <string>
#include <vector>

#include "app/information.h"
#include "app/program.h"
#include "app/window_listing.h"
#include "host/command_line.h"
#include "host/key_keeper/keeper.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_text.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "host/win32/win32_handles.h"
#include "host/win32/win32_input_files.h"
#include "host/win32/win32_let_go.h"
#include "host/win32/win32_system.h"
#include "host/win32/win32_toolkit.h"

namespace {

constexpr vrisk::host::key_keeper::LetGoRoutine kLetGoRoutines[] = {
    {vrisk::host::key_keeper::Desktop::Windows, vrisk::host::win32::LetGoOfKeptKeys},
};

void ReportLine(const std::string& line) {
    vrisk::host::win32::WriteTo(vrisk::host::win32::Stream::Error, line + "\n", true);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    std::vector<std::string> args = vrisk::host::SplitCommandLine(vrisk::host::win32::Narrow(::GetCommandLineW()));
    if (!args.empty()) args.erase(args.begin());  // the program's name
    // Before anything else: a keeper of the keys needs no window.
    if (const auto status = vrisk::host::key_keeper::ServeIfKeeper(args, kLetGoRoutines, ReportLine)) return *status;
    // --help and --version answer on the console or the redirected output,
    // with no window.
    if (const auto text = vrisk::InformationText(args)) {
        vrisk::host::win32::WriteTo(vrisk::host::win32::Stream::Output, *text, true);
        return 0;
    }
    vrisk::host::win32::Win32System system;
    if (vrisk::AsksForList(args)) {
        // The window list alone, on the console or redirected output.
        const vrisk::ListOutcome outcome = vrisk::ListWindows(args, [&]() -> vrisk::host::System& {
            vrisk::host::SetSystem(&system);
            return system;
        });
        vrisk::host::win32::WriteTo(vrisk::host::win32::Stream::Output, outcome.output, true);
        vrisk::host::win32::WriteTo(vrisk::host::win32::Stream::Error, outcome.error, true);
        vrisk::host::SetSystem(nullptr);
        return outcome.status;
    }
    vrisk::host::win32::Win32Application application(instance);
    vrisk::host::SetSystem(&system);
    vrisk::host::SetApplication(&application);
    vrisk::host::win32::Win32InputFiles files;
    vrisk::host::SetInputFiles(&files);
    int status = 1;
    try {
        status = vrisk::RunProgram();
    } catch (const std::exception& error) {
        // Nothing above us would report it: a GUI program has no console.
        application.ShowException(error);
    }
    vrisk::host::SetInputFiles(nullptr);
    vrisk::host::SetApplication(nullptr);
    vrisk::host::SetSystem(nullptr);
    return status;
}
