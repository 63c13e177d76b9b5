#include "host/gtk/gtk_key_pump.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

#include "host/gtk/gtk_windowing.h"

namespace vrisk::host::gtk {
namespace {

// How far past other events to look for a key event.
constexpr std::size_t kLookAhead = 64;

// One per kind of event looked for: set when the last look found none of
// them in GDK's queue, cleared when the queue may have changed. Between keys
// the main loop does not run, so the other events pile up there; looking
// through them after every key sent would cost more than sending it.
struct Look {
    bool (*matches)(const GdkEvent*);
    bool queueSeen = false;
};

bool IsKeyEvent(const GdkEvent* event) {
    const GdkEventType type = gdk_event_get_event_type(event);
    return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE;
}

bool IsCloseRequest(const GdkEvent* event) { return gdk_event_get_event_type(event) == GDK_DELETE; }

Look keyLook{IsKeyEvent};
Look closeLook{IsCloseRequest};

// Every iteration of the main loop, ours or a box's, prepares each source
// first: this one's preparing is how the pump learns that the loop ran.
gboolean LoopRuns(GSource*, gint* timeout) {
    keyLook.queueSeen = closeLook.queueSeen = false;
    *timeout = -1;
    return FALSE;
}
gboolean NeverDispatched(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs loopWatch = {LoopRuns, nullptr, NeverDispatched, nullptr, nullptr, nullptr};

void WatchTheLoop() {
    static GSource* const source = [] {
        GSource* s = g_source_new(&loopWatch, sizeof(GSource));
        g_source_attach(s, nullptr);
        return s;
    }();
    (void)source;
}

// Takes the first event `look` matches off GDK's queue, leaving the others in
// their order; null when there is none.
GdkEvent* TakeFirst(Look& look) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    WatchTheLoop();
    // Nothing has come from the server since the last look: GDK's queue can
    // then hold nothing new.
    if (look.queueSeen && NothingNewFromServer(display)) return nullptr;
    // What the server sent since any look is new to every kind of look.
    keyLook.queueSeen = closeLook.queueSeen = false;
    // GDK keeps a short queue of translated events in front of the server's
    // events not yet read; gdk_display_get_event takes from the first,
    // translating from the second when it is empty, and never blocks. An X key event often
    // comes behind events GDK translates to nothing (the server switching the
    // keyboard to the XTEST device), so looking at the head alone would miss it.
    std::vector<GdkEvent*> passed;
    GdkEvent* found = nullptr;
    while (passed.size() < kLookAhead) {
        GdkEvent* event = gdk_display_get_event(display);
        if (!event) break;
        if (look.matches(event)) {
            found = event;
            break;
        }
        passed.push_back(event);
    }
    // The events behind it that GDK had already translated, so that putting
    // back (which appends) keeps every other event in its order.
    while (GdkEvent* queued = gdk_display_peek_event(display)) {
        gdk_event_free(queued);
        passed.push_back(gdk_display_get_event(display));
    }
    for (GdkEvent* event : passed) {
        gdk_display_put_event(display, event);
        gdk_event_free(event);
    }
    look.queueSeen = found == nullptr;
    return found;
}

}  // namespace

bool DispatchNextKeyEvent() {
    GdkEvent* key = TakeFirst(keyLook);
    if (!key) return false;
    gtk_main_do_event(key);
    gdk_event_free(key);
    return true;
}

GdkEvent* TakeCloseRequest() { return TakeFirst(closeLook); }

void KeyQueueChanged() { keyLook.queueSeen = closeLook.queueSeen = false; }

}  // namespace vrisk::host::gtk
