#pragma once
// The message boxes: a caption, a text, an optional error icon and one OK button.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "host/toolkit.h"

namespace vrisk::host::gtk {

struct BoxOptions {
    std::string caption;
    std::string text;
    bool errorIcon = false;
    // The owner: the box stays above it, and, being modal, takes its input
    // until answered. Null: the box stands alone and every window stays usable.
    GtkWindow* owner = nullptr;
    // Whether the program is closing: the box then goes, unanswered.
    std::function<bool()> closed = [] { return false; };
};

// Shows the box and runs a nested main loop, dispatching everything, until it
// is answered (OK, Enter, Esc, or closed by the window manager) or the
// program closes.
void RunBox(Application& app, const BoxOptions& options);

}  // namespace vrisk::host::gtk
