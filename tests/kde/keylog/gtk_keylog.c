// A GTK 3 target for the KDE tests and the bench: a window with a title that
// logs every key it receives, one line each, flushed per line, in the format
// of tests/wayland/clients' wl_keylog (the Wayland tests' parser reads both):
//
//   ready pid=<pid>                     once every window is mapped
//   focus in t=<us> w=<window> keys=
//   focus out t=<us> w=<window>
//   modifiers t=<us> depressed=0x1 latched=0x0 locked=0x0 group=0
//   press t=<us> time=<ms> w=<window> key=<evdev> kc=<keycode> keysym=<name> mods=<SLCAN34G> text=<text>
//   release t=<us> time=<ms> w=<window> key=<evdev> kc=<keycode> keysym=<name> mods=<SLCAN34G>
//   closed t=<us> w=<window>            the desktop asked it to close; it exits
//
// t is when the line was written, in microseconds on CLOCK_MONOTONIC; time is
// the event's own time stamp. mods holds a letter for each modifier GTK says
// was in force when the key came (Shift, Lock, Control, Mod1 = Alt, Mod2,
// Mod3, Mod4, Mod5 = AltGr), in that order. text is GTK's text of the press,
// with backslash and control bytes written \xHH; it ends the line. GTK tells
// no key held at a focus-in (keys= stays empty), and only the modifiers in
// force (modifiers: the depressed ones are those that are not locks).
// Window 0 is the main window, then the dialog and the second window.
//
// gtk_keylog --title TITLE --log FILE [options]
//   --dialog TITLE        also a window that is the main one's dialog (transient for it)
//   --second TITLE        also a window of its own (the same process)
//   --export              export the main window (xdg-foreign v2), logging
//                         "exported handle=<handle>" before "ready"
//   --parent-handle H     make the main window a dialog of another program's
//                         window, exported as H (xdg-foreign v2)
//
// GTK 3 speaks only xdg-foreign v1, which KWin 5.27 no longer offers: v2 is
// asked for here on GDK's own connection.

#define _GNU_SOURCE
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "xdg-foreign-unstable-v2-client-protocol.h"

enum { kMaxWindows = 3 };

static struct {
    FILE *log;
    GtkWidget *windows[kMaxWindows];
    int mapped[kMaxWindows];
    int nwindows;
    int ready;
    int export_main;
    char *exported_handle;
    const char *parent_handle;
    struct zxdg_exporter_v2 *exporter;
    struct zxdg_importer_v2 *importer;
} g;

static long long now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

__attribute__((format(printf, 1, 2))) static void logline(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(g.log, fmt, ap);
    va_end(ap);
    fputc('\n', g.log);
    fflush(g.log);
}

static int window_index(GtkWidget *w) {
    for (int i = 0; i < g.nwindows; ++i)
        if (g.windows[i] == w) return i;
    return 0;
}

static void mods_letters(guint state, char *out) {
    static const struct {
        guint mask;
        char letter;
    } kMods[] = {{GDK_SHIFT_MASK, 'S'}, {GDK_LOCK_MASK, 'L'}, {GDK_CONTROL_MASK, 'C'}, {GDK_MOD1_MASK, 'A'},
                 {GDK_MOD2_MASK, 'N'},  {GDK_MOD3_MASK, '3'}, {GDK_MOD4_MASK, '4'},    {GDK_MOD5_MASK, 'G'}};
    int n = 0;
    for (size_t i = 0; i < sizeof kMods / sizeof kMods[0]; ++i)
        if (state & kMods[i].mask) out[n++] = kMods[i].letter;
    out[n] = '\0';
}

static void escaped(const char *text, char *out, size_t size) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p && n + 5 < size; ++p) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\') n += (size_t)snprintf(out + n, size - n, "\\x%02x", *p);
        else out[n++] = (char)*p;
    }
    out[n] = '\0';
}

static gboolean on_key(GtkWidget *w, GdkEventKey *event, gpointer data) {
    (void)data;
    const int press = event->type == GDK_KEY_PRESS;
    const char *name = gdk_keyval_name(event->keyval);
    char mods[16];
    mods_letters(event->state, mods);
    const unsigned kc = event->hardware_keycode;
    if (press) {
        char text[256];
        escaped(event->string ? event->string : "", text, sizeof text);
        logline("press t=%lld time=%u w=%d key=%u kc=%u keysym=%s mods=%s text=%s", now_us(), event->time,
                window_index(w), kc >= 8 ? kc - 8 : 0, kc, name ? name : "NoSymbol", mods, text);
    } else {
        logline("release t=%lld time=%u w=%d key=%u kc=%u keysym=%s mods=%s", now_us(), event->time,
                window_index(w), kc >= 8 ? kc - 8 : 0, kc, name ? name : "NoSymbol", mods);
    }
    // Every key is the log's: none moves the focus or opens a menu.
    return TRUE;
}

static gboolean on_focus(GtkWidget *w, GdkEventFocus *event, gpointer data) {
    (void)data;
    if (event->in) logline("focus in t=%lld w=%d keys=", now_us(), window_index(w));
    else logline("focus out t=%lld w=%d", now_us(), window_index(w));
    return FALSE;
}

static void on_modifiers(GdkKeymap *keymap, gpointer data) {
    (void)data;
    const guint state = gdk_keymap_get_modifier_state(keymap);
    const guint locks = state & (GDK_LOCK_MASK | GDK_MOD2_MASK);
    logline("modifiers t=%lld depressed=0x%x latched=0x0 locked=0x%x group=0", now_us(),
            state & 0xffu & ~locks, locks);
}

static gboolean on_delete(GtkWidget *w, GdkEvent *event, gpointer data) {
    (void)event;
    (void)data;
    logline("closed t=%lld w=%d", now_us(), window_index(w));
    exit(0);
}

static void maybe_ready(void) {
    for (int i = 0; i < g.nwindows; ++i)
        if (!g.mapped[i]) return;
    if (g.export_main && !g.exported_handle) return;
    if (!g.ready) {
        g.ready = 1;
        if (g.exported_handle) logline("exported handle=%s", g.exported_handle);
        logline("ready pid=%d", (int)getpid());
    }
}

static void on_exported(void *data, struct zxdg_exported_v2 *exported, const char *handle) {
    (void)data;
    (void)exported;
    g.exported_handle = g_strdup(handle);
    maybe_ready();
}

static const struct zxdg_exported_v2_listener exported_listener = {on_exported};

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zxdg_exporter_v2_interface.name) == 0)
        g.exporter = wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1);
    else if (strcmp(interface, zxdg_importer_v2_interface.name) == 0)
        g.importer = wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static gboolean on_map(GtkWidget *w, GdkEvent *event, gpointer data) {
    (void)event;
    (void)data;
    g.mapped[window_index(w)] = 1;
    maybe_ready();
    return FALSE;
}

// The main window's xdg-foreign requests: the export once it has a Wayland
// surface, the parent once it is a mapped toplevel (KWin takes a parent only
// for a window it manages).
static struct wl_display *foreign_globals(GtkWidget *w) {
    GdkWindow *window = gtk_widget_get_window(w);
    if (!GDK_IS_WAYLAND_WINDOW(window)) {
        fprintf(stderr, "gtk_keylog: --export and --parent-handle need GDK_BACKEND=wayland\n");
        exit(1);
    }
    struct wl_display *display = gdk_wayland_display_get_wl_display(gdk_window_get_display(window));
    if (!g.exporter && !g.importer) {
        struct wl_registry *registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registry_listener, NULL);
        wl_display_roundtrip(display);
    }
    if ((g.export_main && !g.exporter) || (g.parent_handle && !g.importer)) {
        fprintf(stderr, "gtk_keylog: the compositor lacks xdg-foreign v2\n");
        exit(1);
    }
    return display;
}

static void on_realize(GtkWidget *w, gpointer data) {
    (void)data;
    struct wl_display *display = foreign_globals(w);
    struct zxdg_exported_v2 *exported =
        zxdg_exporter_v2_export_toplevel(g.exporter, gdk_wayland_window_get_wl_surface(gtk_widget_get_window(w)));
    zxdg_exported_v2_add_listener(exported, &exported_listener, NULL);
    wl_display_flush(display);
}

static gboolean on_first_map(GtkWidget *w, GdkEvent *event, gpointer data) {
    (void)event;
    (void)data;
    struct wl_display *display = foreign_globals(w);
    struct zxdg_imported_v2 *imported = zxdg_importer_v2_import_toplevel(g.importer, g.parent_handle);
    zxdg_imported_v2_set_parent_of(imported, gdk_wayland_window_get_wl_surface(gtk_widget_get_window(w)));
    wl_display_flush(display);
    g_signal_handlers_disconnect_by_func(w, G_CALLBACK(on_first_map), NULL);
    return FALSE;
}

static GtkWidget *add_window(const char *title, GtkWidget *parent) {
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g.windows[g.nwindows++] = w;
    gtk_window_set_title(GTK_WINDOW(w), title);
    gtk_window_set_default_size(GTK_WINDOW(w), 320, 200);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(parent));
    gtk_container_add(GTK_CONTAINER(w), gtk_label_new(title));
    g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), NULL);
    g_signal_connect(w, "key-release-event", G_CALLBACK(on_key), NULL);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), NULL);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), NULL);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), NULL);
    g_signal_connect(w, "map-event", G_CALLBACK(on_map), NULL);
    return w;
}

int main(int argc, char **argv) {
    const char *title = NULL, *log_path = NULL, *dialog = NULL, *second = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--title") && i + 1 < argc) title = argv[++i];
        else if (!strcmp(argv[i], "--log") && i + 1 < argc) log_path = argv[++i];
        else if (!strcmp(argv[i], "--dialog") && i + 1 < argc) dialog = argv[++i];
        else if (!strcmp(argv[i], "--second") && i + 1 < argc) second = argv[++i];
        else if (!strcmp(argv[i], "--export")) g.export_main = 1;
        else if (!strcmp(argv[i], "--parent-handle") && i + 1 < argc) g.parent_handle = argv[++i];
        else {
            fprintf(stderr, "gtk_keylog: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!title || !log_path) {
        fprintf(stderr, "usage: gtk_keylog --title TITLE --log FILE [--dialog TITLE] [--second TITLE] [--export]\n"
                        "                   [--parent-handle H]\n");
        return 2;
    }
    g.log = fopen(log_path, "w");
    if (!g.log) {
        perror(log_path);
        return 1;
    }
    gtk_init(&argc, &argv);
    GtkWidget *main_window = add_window(title, NULL);
    if (g.export_main) g_signal_connect(main_window, "realize", G_CALLBACK(on_realize), NULL);
    if (g.parent_handle) g_signal_connect(main_window, "map-event", G_CALLBACK(on_first_map), NULL);
    if (dialog) add_window(dialog, main_window);
    if (second) add_window(second, NULL);
    g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "state-changed",
                     G_CALLBACK(on_modifiers), NULL);
    for (int i = 0; i < g.nwindows; ++i) gtk_widget_show_all(g.windows[i]);
    gtk_main();
    return 0;
}
