#include "host/gtk/gtk_application.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <poll.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/errors.h"
#include "host/gtk/gtk_boxes.h"
#include "host/guarded.h"
#include "host/gtk/gtk_key_pump.h"

namespace vrisk::host::gtk {
namespace {

// GLib's GPollFD is struct pollfd on Linux, as GLib's own poll call takes it.
static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents));

void PollFor(GPollFD* fds, gint count, std::uint64_t waitUs) {
    const timespec timeout{static_cast<time_t>(waitUs / 1000000u), static_cast<long>(waitUs % 1000000u * 1000u)};
    ppoll(reinterpret_cast<pollfd*>(fds), static_cast<nfds_t>(count), &timeout, nullptr);
}

}  // namespace

Gtk3Application::Gtk3Application(const ToolkitRequest& request)
    : arguments_(request.arguments), stops_(request.stops) {
    const std::string& windowingSystems = request.windowingSystems;
    // A pause ends within microseconds of its time: the kernel may otherwise
    // put off a timed wake-up by 50 us to merge it with others.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The window goes where the desktop back end works: an X window beside an
    // X11 back end (through XWayland in a Wayland session, where close
    // messages and keep-above still reach it), a Wayland one beside a Wayland
    // back end. A user's GDK_BACKEND is theirs to set.
    const char* userChoice = std::getenv("GDK_BACKEND");
    const bool userChose = userChoice != nullptr && *userChoice != '\0';
    if (!windowingSystems.empty() && !userChose) gdk_set_allowed_backends(windowingSystems.c_str());
    g_set_prgname("vrisk");
    // Without a session bus the accessibility bridge would have one started
    // for this display, which lives on after us; with no bus there is no
    // screen reader to talk to either.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') g_setenv("NO_AT_BRIDGE", "1", FALSE);
    // No arguments for GTK: a magic rune is never one of its options.
    if (!gtk_init_check(nullptr, nullptr)) {
        const auto named = [](const char* variable) {
            const char* value = std::getenv(variable);
            return value && *value ? std::string(value) : "(" + std::string(variable) + " is not set)";
        };
        if (windowingSystems == "x11" && !userChose)
            throw Error("cannot open the X display " + named("DISPLAY"));
        throw Error("cannot open a display for the window: Wayland " + named("WAYLAND_DISPLAY") + ", X " +
                    named("DISPLAY") + (userChose ? ", GDK_BACKEND=" + std::string(userChoice) : ""));
    }
    // kill, Ctrl+C in the terminal, a closed terminal: the window is closed, as
    // Windows' task killer closes it, so a run stops with no key left down.
    // A wait sees the signal at once (the main loop polls its pipe); a run
    // sending keys, before its next key (TakeStopRequest).
    if (stops_.fd >= 0) {
        signalSource_ = g_unix_fd_add(
            stops_.fd, G_IO_IN,
            +[](gint, GIOCondition, gpointer self) -> gboolean {
                static_cast<Gtk3Application*>(self)->TakeStopRequest();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

Gtk3Application::~Gtk3Application() {
    if (signalSource_ != 0) g_source_remove(signalSource_);
    if (form_) form_->Destroy();
}

void Gtk3Application::CloseOnSignal() {
    Guarded(*this, [this] {
        if (form_ && !terminated_) form_->Close();
    });
}

bool Gtk3Application::TakeStopRequest() {
    if (stops_.take && stops_.take()) {
        CloseOnSignal();
        return true;
    }
    GdkEvent* close = TakeCloseRequest();
    if (!close) return false;
    if (form_) form_->HandleEvent(close);
    gdk_event_free(close);
    return true;
}

Form& Gtk3Application::CreateMainForm(const FormHandlers& handlers) {
    form_ = std::make_unique<Gtk3Form>(*this, handlers);
    if (handlers.onCreate) handlers.onCreate();
    return *form_;
}

void Gtk3Application::SetOnIdle(std::function<void()> onIdle) { onIdle_ = std::move(onIdle); }

void Gtk3Application::Terminate() {
    terminated_ = true;
    g_main_context_wakeup(nullptr);  // an idle main loop sees it at once
}

void Gtk3Application::ProcessMessages() {
    // Non-blocking iterations until none dispatches anything.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void Gtk3Application::WaitForMessageOrTimeout(std::uint64_t timeoutUs) {
    // One main-loop iteration without its dispatch step: prepare, query, poll,
    // check. What became ready stays marked so, and the caller's next
    // ProcessMessages dispatches it. The poll is ppoll, to the microsecond:
    // GLib's own counts whole milliseconds.
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;
    gint priority = 0;
    const bool ready = g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(16);
    gint sourceTimeout = -1;
    gint count;
    for (;;) {
        count = g_main_context_query(context, priority, &sourceTimeout, fds.data(),
                                     static_cast<gint>(fds.size()));
        if (count <= static_cast<gint>(fds.size())) break;
        fds.resize(static_cast<std::size_t>(count));
    }
    std::uint64_t waitUs = ready ? 0 : timeoutUs;
    if (sourceTimeout >= 0 && static_cast<std::uint64_t>(sourceTimeout) * 1000u < waitUs)
        waitUs = static_cast<std::uint64_t>(sourceTimeout) * 1000u;
    PollFor(fds.data(), count, waitUs);
    g_main_context_check(context, priority, fds.data(), count);
    g_main_context_release(context);
}

bool Gtk3Application::PumpKeyboardMessage() { return DispatchNextKeyEvent(); }

void Gtk3Application::CallIdle() {
    if (!onIdle_) return;
    // A copy: the handler may clear or replace itself while it runs.
    const std::function<void()> idle = onIdle_;
    Guarded(*this, idle);
}

void Gtk3Application::Run() {
    while (!terminated_) {
        if (g_main_context_iteration(nullptr, FALSE)) continue;
        if (terminated_) break;
        CallIdle();
        if (terminated_) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    if (form_) form_->Destroy();
    // Let the X server take the window away before the process goes on.
    gdk_display_flush(gdk_display_get_default());
}

void Gtk3Application::ShowException(const std::exception& error) {
    GtkWindow* owner = form_ && form_->Visible() ? form_->window() : nullptr;
    RunBox(*this, {"vrisk", error.what(), true, owner, [this] { return terminated_; }});
}

void Gtk3Application::MessageDlg(const std::string& text) {
    RunBox(*this, {"Error", text, true, form_ ? form_->window() : nullptr, [this] { return terminated_; }});
}

void Gtk3Application::ShowMessageBox(const std::string& text, const std::string& caption) {
    RunBox(*this, {caption, text, false, nullptr, [this] { return terminated_; }});
}

std::vector<std::string> Gtk3Application::Arguments() const { return arguments_; }

}  // namespace vrisk::host::gtk
