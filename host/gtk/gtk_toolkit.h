#pragma once
// host::Application and the main window over GTK 3.

#include <string>
#include <vector>

#include "host/toolkit.h"

namespace vrisk::host::gtk {

class Gtk3Application final : public Application {
public:
    // Initialises GTK with the program's arguments; throws host::Error when
    // there is no display.
    Gtk3Application(int argc, char** argv);
    ~Gtk3Application() override;
    Gtk3Application(const Gtk3Application&) = delete;
    Gtk3Application& operator=(const Gtk3Application&) = delete;

    Form& CreateMainForm(const FormHandlers& handlers) override;
    void SetOnIdle(std::function<void()> onIdle) override;
    void ProcessMessages() override;
    void WaitForMessageOrTimeout(std::uint32_t timeoutMs) override;
    bool PumpKeyboardMessage() override;
    void Run() override;
    void ShowException(const std::exception& error) override;
    void MessageDlg(const std::string& text) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    std::vector<std::string> Arguments() const override;

private:
    std::vector<std::string> arguments_;
};

}  // namespace vrisk::host::gtk
