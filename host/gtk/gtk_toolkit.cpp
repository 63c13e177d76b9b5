// Placeholder bodies: the GTK back end is being written.
#include "host/gtk/gtk_toolkit.h"

#include <stdexcept>

namespace vrisk::host::gtk {

Gtk3Application::Gtk3Application(int argc, char** argv) : arguments_(argv + (argc > 0 ? 1 : 0), argv + argc) {}
Gtk3Application::~Gtk3Application() = default;
Form& Gtk3Application::CreateMainForm(const FormHandlers&) { throw std::runtime_error("no GTK window yet"); }
void Gtk3Application::SetOnIdle(std::function<void()>) {}
void Gtk3Application::ProcessMessages() {}
void Gtk3Application::WaitForMessageOrTimeout(std::uint32_t) {}
bool Gtk3Application::PumpKeyboardMessage() { return false; }
void Gtk3Application::Run() {}
void Gtk3Application::ShowException(const std::exception&) {}
void Gtk3Application::MessageDlg(const std::string&) {}
void Gtk3Application::ShowMessageBox(const std::string&, const std::string&) {}
std::vector<std::string> Gtk3Application::Arguments() const { return arguments_; }

}  // namespace vrisk::host::gtk
