#pragma once
// host::Application over GTK 3: the main loop and its nested forms (the pauses,
// the waits, the keyboard pump, the boxes) on GLib's default main context.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/gtk_form.h"
#include "host/toolkit.h"
#include "host/toolkit_module.h"

namespace vrisk::host::gtk {

class Gtk3Application final : public Application {
public:
    // Initialises GTK on one of the request's windowing systems (GDK's names,
    // "x11" or "wayland,x11"; empty: GDK's own choice), unless the user names
    // GDK's back end in GDK_BACKEND; throws host::Error when there is no
    // display. The arguments are kept as the shell gave them: GTK reads none
    // of them. A request to stop from the request's source closes the window.
    explicit Gtk3Application(const ToolkitRequest& request);
    ~Gtk3Application() override;
    Gtk3Application(const Gtk3Application&) = delete;
    Gtk3Application& operator=(const Gtk3Application&) = delete;

    Form& CreateMainForm(const FormHandlers& handlers) override;
    void SetOnIdle(std::function<void()> onIdle) override;
    void ProcessMessages() override;
    void WaitForMessageOrTimeout(std::uint64_t timeoutUs) override;
    bool TakeStopRequest() override;
    bool PumpKeyboardMessage() override;
    void Run() override;
    void ShowException(const std::exception& error) override;
    void MessageDlg(const std::string& text) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    std::vector<std::string> Arguments() const override;

    // The main loop ends once control is back in it.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // The main window; null before CreateMainForm.
    Gtk3Form* MainForm() { return form_.get(); }

private:
    void CallIdle();
    void CloseOnSignal();

    std::vector<std::string> arguments_;
    std::unique_ptr<Gtk3Form> form_;
    std::function<void()> onIdle_;
    bool terminated_ = false;
    StopSource stops_;
    unsigned signalSource_ = 0;
};

}  // namespace vrisk::host::gtk
