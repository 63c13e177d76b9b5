#include "host/gtk/gtk_key_pump.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace vrisk::host::gtk {
namespace {

// How far past other events to look for a key event.
constexpr std::size_t kLookAhead = 64;

bool IsKeyEvent(const GdkEvent* event) {
    const GdkEventType type = gdk_event_get_event_type(event);
    return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE;
}

}  // namespace

bool DispatchNextKeyEvent() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    // GDK keeps a short queue of translated events in front of the X events
    // not yet read; gdk_display_get_event takes from the first, translating
    // from the second when it is empty, and never blocks. An X key event often
    // comes behind events GDK translates to nothing (the server switching the
    // keyboard to the XTEST device), so looking at the head alone would miss it.
    std::vector<GdkEvent*> passed;
    GdkEvent* key = nullptr;
    while (passed.size() < kLookAhead) {
        GdkEvent* event = gdk_display_get_event(display);
        if (!event) break;
        if (IsKeyEvent(event)) {
            key = event;
            break;
        }
        passed.push_back(event);
    }
    // The events behind the key that GDK had already translated, so that
    // putting back (which appends) keeps every other event in its order.
    while (GdkEvent* queued = gdk_display_peek_event(display)) {
        gdk_event_free(queued);
        passed.push_back(gdk_display_get_event(display));
    }
    for (GdkEvent* event : passed) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
    if (!key) return false;
    gtk_main_do_event(key);
    gdk_event_free(key);
    return true;
}

}  // namespace vrisk::host::gtk
