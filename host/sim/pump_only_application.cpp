#include "host/sim/pump_only_application.h"

#include <stdexcept>

namespace vrisk::sim {

host::Form& PumpOnlyApplication::CreateMainForm(const host::FormHandlers&) {
    throw std::logic_error("this application has no main window");
}

void PumpOnlyApplication::ProcessMessages() {
    ++processCalls_;
    try {
        desktop_.DispatchPending();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void PumpOnlyApplication::Run() {
    while (desktop_.DispatchPending()) {
    }
}

// Reported the way the toolkit reports it: a box with the message.
void PumpOnlyApplication::ShowException(const std::exception& error) {
    desktop_.MessageBoxA(0, error.what(), "vrisk", 0);
}

void PumpOnlyApplication::MessageDlg(const std::string& text) { desktop_.MessageBoxA(0, text.c_str(), "vrisk", 0); }

}  // namespace vrisk::sim
