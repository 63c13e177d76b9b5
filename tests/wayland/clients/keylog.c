// A native Wayland target for the tests and the bench: an xdg-shell toplevel
// with a title that logs every key it receives, one line each, flushed per
// line (or, with --batch, whenever the queue runs dry):
//
//   ready pid=<pid>                     once every window is mapped
//   seat keyboard=1                     the seat's keyboard came (0: went)
//   keymap n=<N> size=<bytes> file=<LOG>.keymap<N> layouts=<names, comma-separated>
//   focus in t=<us> w=<window> keys=<evdev codes down, comma-separated>
//   focus out t=<us> w=<window>
//   modifiers t=<us> depressed=0x1 latched=0x0 locked=0x0 group=0
//   press t=<us> time=<ms> w=0 key=<evdev> kc=<xkb keycode> keysym=<name> mods=<SLCAN34G> text=<text>
//   release t=<us> time=<ms> w=0 key=<evdev> kc=<xkb keycode> keysym=<name> mods=<SLCAN34G>
//   closed t=<us> w=<window>            the compositor asked it to close; it exits
//
// t is when the line was written, in microseconds on CLOCK_MONOTONIC; time is
// the event's own time stamp. mods holds a letter for each real modifier in
// force when the key came (Shift, Lock, Control, Mod1 = Alt, Mod2, Mod3, Mod4,
// Mod5 = AltGr), in that order. text is what xkbcommon makes of a press, with
// backslash and control bytes written \xHH; it ends the line, as the layouts'
// names (which hold spaces) end theirs. Window 0 is the
// main window, then the dialog and the second window in that order. Each keymap the client gets is saved beside the
// log, so that a test can compare them.
//
// wl_keylog --title TITLE --log FILE [options]
//   --app-id ID          the toplevel's app id (default vrisk-test-keylog)
//   --dialog TITLE       also a toplevel with the first as its parent
//   --second TITLE       also a toplevel of its own (the same process)
//   --focus-delay MS     busy for MS after the keyboard focus comes: reads
//                        nothing (keys wait in its queue) until then
//   --no-keyboard        never takes a keyboard from the seat: gets no key
//   --batch              flush the log only when the queue runs dry
//   --export             export the first window (xdg-foreign), logging
//                        "exported handle=<handle>" before "ready"
//   --parent-handle H    make the first window a dialog of another program's
//                        window, exported as H (xdg-foreign)

#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "wl_common.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { kWidth = 320, kHeight = 200, kMaxWindows = 3 };

struct window {
    const char *title;
    struct wl_surface *surface;
    struct xdg_surface *xdg_surface;
    struct xdg_toplevel *toplevel;
    int configured;
};

static struct {
    FILE *log;
    const char *log_path;
    int batch;
    long focus_delay_ms;
    int no_keyboard;
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct xdg_wm_base *wm_base;
    struct wl_seat *seat;
    uint32_t seat_version;
    struct zxdg_exporter_v2 *exporter;
    struct zxdg_importer_v2 *importer;
    char *exported_handle;
    struct wl_keyboard *keyboard;
    struct wl_buffer *buffer;
    struct xkb_context *xkb;
    struct xkb_keymap *keymap;
    struct xkb_state *state;
    int keymaps;
    struct window windows[kMaxWindows];
    int nwindows;
} g;

__attribute__((format(printf, 1, 2))) static void logline(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(g.log, fmt, ap);
    va_end(ap);
    fputc('\n', g.log);
    if (!g.batch) fflush(g.log);
}

static int window_of(struct wl_surface *surface) {
    for (int i = 0; i < g.nwindows; ++i)
        if (g.windows[i].surface == surface) return i;
    return -1;
}

// ------------------------------------------------------------ a white buffer

static struct wl_buffer *make_buffer(void) {
    const int stride = kWidth * 4, size = stride * kHeight;
    int fd = memfd_create("vrisk-test-keylog", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) return NULL;
    void *pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    memset(pixels, 0xff, (size_t)size);
    munmap(pixels, (size_t)size);
    struct wl_shm_pool *pool = wl_shm_create_pool(g.shm, fd, size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// ------------------------------------------------------------ keyboard

static void mods_letters(char *out) {
    static const struct {
        const char *name;
        char letter;
    } mods[] = {{XKB_MOD_NAME_SHIFT, 'S'}, {XKB_MOD_NAME_CAPS, 'L'}, {XKB_MOD_NAME_CTRL, 'C'}, {"Mod1", 'A'},
                {"Mod2", 'N'},             {"Mod3", '3'},           {"Mod4", '4'},            {"Mod5", 'G'}};
    int n = 0;
    if (g.state)
        for (size_t i = 0; i < sizeof mods / sizeof mods[0]; ++i)
            if (xkb_state_mod_name_is_active(g.state, mods[i].name, XKB_STATE_MODS_EFFECTIVE) > 0)
                out[n++] = mods[i].letter;
    out[n] = 0;
}

static void escape(const char *in, char *out, size_t size) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p && n + 5 < size; ++p) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            n += (size_t)snprintf(out + n, size - n, "\\x%02x", *p);
        else
            out[n++] = (char)*p;
    }
    out[n] = 0;
}

static void save_keymap(const char *text, size_t length) {
    char path[4096];
    snprintf(path, sizeof path, "%s.keymap%d", g.log_path, g.keymaps);
    FILE *f = fopen(path, "w");
    if (f) {
        fwrite(text, 1, length, f);
        fclose(f);
    }
    char layouts[512] = "";
    size_t n = 0;
    for (xkb_layout_index_t i = 0; g.keymap && i < xkb_keymap_num_layouts(g.keymap); ++i) {
        const char *name = xkb_keymap_layout_get_name(g.keymap, i);
        n += (size_t)snprintf(layouts + n, sizeof layouts - n, "%s%s", i ? "," : "", name ? name : "?");
        if (n >= sizeof layouts) break;
    }
    logline("keymap n=%d size=%zu file=%s layouts=%s", g.keymaps, length, path, layouts);
}

static void on_keymap(void *data, struct wl_keyboard *keyboard, uint32_t format, int32_t fd, uint32_t size) {
    (void)data;
    (void)keyboard;
    ++g.keymaps;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        logline("keymap n=%d format=%u (not XKB)", g.keymaps, format);
        close(fd);
        return;
    }
    char *text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        logline("keymap n=%d unreadable", g.keymaps);
        return;
    }
    struct xkb_keymap *keymap = xkb_keymap_new_from_buffer(g.xkb, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
        xkb_state_unref(g.state);
        xkb_keymap_unref(g.keymap);
        g.keymap = keymap;
        g.state = xkb_state_new(keymap);
    }
    save_keymap(text, strnlen(text, size));
    if (!keymap) logline("keymap n=%d does not compile", g.keymaps);
    munmap(text, size);
}

static void on_enter(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface,
                     struct wl_array *keys) {
    (void)data;
    (void)keyboard;
    (void)serial;
    char list[1024] = "";
    size_t n = 0;
    const uint32_t *key;
    wl_array_for_each(key, keys) {
        n += (size_t)snprintf(list + n, sizeof list - n, "%s%u", n ? "," : "", *key);
        if (n >= sizeof list) break;
    }
    logline("focus in t=%lld w=%d keys=%s", wl_test_now_us(), window_of(surface), list);
    if (g.focus_delay_ms > 0) {
        fflush(g.log);
        wl_test_sleep_ms(g.focus_delay_ms);
    }
}

static void on_leave(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface) {
    (void)data;
    (void)keyboard;
    (void)serial;
    logline("focus out t=%lld w=%d", wl_test_now_us(), window_of(surface));
}

static int focused_window = -1;

static void on_key(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t time, uint32_t key,
                   uint32_t state) {
    (void)data;
    (void)keyboard;
    (void)serial;
    const long long t = wl_test_now_us();
    const xkb_keycode_t kc = key + 8;
    char name[128] = "none", mods[16], text[64] = "", escaped[256] = "";
    if (g.state) {
        xkb_keysym_t sym = xkb_state_key_get_one_sym(g.state, kc);
        if (sym != XKB_KEY_NoSymbol) xkb_keysym_get_name(sym, name, sizeof name);
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED) {
            xkb_state_key_get_utf8(g.state, kc, text, sizeof text);
            escape(text, escaped, sizeof escaped);
        }
    }
    mods_letters(mods);
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
        logline("press t=%lld time=%u w=%d key=%u kc=%u keysym=%s mods=%s text=%s", t, time, focused_window, key, kc,
                name, mods, escaped);
    else
        logline("release t=%lld time=%u w=%d key=%u kc=%u keysym=%s mods=%s", t, time, focused_window, key, kc, name,
                mods);
}

static void on_modifiers(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t depressed,
                         uint32_t latched, uint32_t locked, uint32_t group) {
    (void)data;
    (void)keyboard;
    (void)serial;
    if (g.state) xkb_state_update_mask(g.state, depressed, latched, locked, 0, 0, group);
    logline("modifiers t=%lld depressed=0x%x latched=0x%x locked=0x%x group=%u", wl_test_now_us(), depressed, latched,
            locked, group);
}

static void on_repeat_info(void *data, struct wl_keyboard *keyboard, int32_t rate, int32_t delay) {
    (void)data;
    (void)keyboard;
    (void)rate;
    (void)delay;
}

// Which window a key went to: the last one the focus entered.
static void on_enter_tracked(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface,
                             struct wl_array *keys) {
    focused_window = window_of(surface);
    on_enter(data, keyboard, serial, surface, keys);
}

static void on_leave_tracked(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface) {
    focused_window = -1;
    on_leave(data, keyboard, serial, surface);
}

static const struct wl_keyboard_listener keyboard_listener = {
    on_keymap, on_enter_tracked, on_leave_tracked, on_key, on_modifiers, on_repeat_info,
};

// ------------------------------------------------------------ seat

static void on_capabilities(void *data, struct wl_seat *seat, uint32_t caps) {
    (void)data;
    const int has = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has && !g.keyboard && !g.no_keyboard) {
        g.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(g.keyboard, &keyboard_listener, NULL);
        logline("seat keyboard=1");
    } else if (!has && g.keyboard) {
        // The seat's keyboard went (the last virtual one was destroyed):
        // a new one is a new wl_keyboard.
        if (g.seat_version >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(g.keyboard);
        else
            wl_keyboard_destroy(g.keyboard);
        g.keyboard = NULL;
        focused_window = -1;
        logline("seat keyboard=0");
    }
}

static void on_seat_name(void *data, struct wl_seat *seat, const char *name) {
    (void)data;
    (void)seat;
    (void)name;
}

static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

// ------------------------------------------------------------ shell

static void on_ping(void *data, struct xdg_wm_base *base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static void on_surface_configure(void *data, struct xdg_surface *xdg_surface, uint32_t serial) {
    struct window *w = data;
    xdg_surface_ack_configure(xdg_surface, serial);
    if (!w->configured) wl_surface_attach(w->surface, g.buffer, 0, 0);
    wl_surface_damage(w->surface, 0, 0, kWidth, kHeight);
    wl_surface_commit(w->surface);
    w->configured = 1;
}

static const struct xdg_surface_listener surface_listener = {on_surface_configure};

static void on_toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t width, int32_t height,
                                  struct wl_array *states) {
    (void)data;
    (void)toplevel;
    (void)width;
    (void)height;
    (void)states;
}

static void on_toplevel_close(void *data, struct xdg_toplevel *toplevel) {
    (void)toplevel;
    struct window *w = data;
    logline("closed t=%lld w=%d", wl_test_now_us(), (int)(w - g.windows));
    fflush(g.log);
    exit(0);
}

// Bound at version 1: the later events (bounds, capabilities) never come.
static const struct xdg_toplevel_listener toplevel_listener = {.configure = on_toplevel_configure,
                                                                .close = on_toplevel_close};

static void make_window(const char *title, const char *app_id, struct xdg_toplevel *parent) {
    struct window *w = &g.windows[g.nwindows++];
    w->title = title;
    w->surface = wl_compositor_create_surface(g.compositor);
    w->xdg_surface = xdg_wm_base_get_xdg_surface(g.wm_base, w->surface);
    xdg_surface_add_listener(w->xdg_surface, &surface_listener, w);
    w->toplevel = xdg_surface_get_toplevel(w->xdg_surface);
    xdg_toplevel_add_listener(w->toplevel, &toplevel_listener, w);
    xdg_toplevel_set_title(w->toplevel, title);
    xdg_toplevel_set_app_id(w->toplevel, app_id);
    if (parent) xdg_toplevel_set_parent(w->toplevel, parent);
    // The first commit has no buffer: the compositor answers with a configure.
    wl_surface_commit(w->surface);
}

// ------------------------------------------------------------ xdg-foreign

static void on_exported_handle(void *data, struct zxdg_exported_v2 *exported, const char *handle) {
    (void)data;
    (void)exported;
    g.exported_handle = strdup(handle);
}

static const struct zxdg_exported_v2_listener exported_listener = {on_exported_handle};

static void on_imported_destroyed(void *data, struct zxdg_imported_v2 *imported) {
    (void)data;
    (void)imported;
    logline("parent gone t=%lld", wl_test_now_us());
}

static const struct zxdg_imported_v2_listener imported_listener = {on_imported_destroyed};

// ------------------------------------------------------------ globals

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        g.compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        g.shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        g.wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(g.wm_base, &wm_base_listener, NULL);
    } else if (strcmp(interface, zxdg_exporter_v2_interface.name) == 0) {
        g.exporter = wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1);
    } else if (strcmp(interface, zxdg_importer_v2_interface.name) == 0) {
        g.importer = wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !g.seat) {
        g.seat_version = version < 5 ? version : 5;
        g.seat = wl_registry_bind(registry, name, &wl_seat_interface, g.seat_version);
        wl_seat_add_listener(g.seat, &seat_listener, NULL);
    }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void usage(void) {
    fprintf(stderr,
            "usage: wl_keylog --title TITLE --log FILE [--app-id ID] [--dialog TITLE] [--second TITLE]\n"
            "                 [--focus-delay MS] [--no-keyboard] [--batch] [--export] [--parent-handle H]\n");
    exit(2);
}

int main(int argc, char **argv) {
    const char *title = NULL, *app_id = "vrisk-test-keylog", *dialog = NULL, *second = NULL, *parent_handle = NULL;
    int export_first = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(arg, "--no-keyboard") == 0)
            g.no_keyboard = 1;
        else if (strcmp(arg, "--batch") == 0)
            g.batch = 1;
        else if (strcmp(arg, "--export") == 0)
            export_first = 1;
        else if (!value)
            usage();
        else if (strcmp(arg, "--title") == 0)
            title = value, ++i;
        else if (strcmp(arg, "--log") == 0)
            g.log_path = value, ++i;
        else if (strcmp(arg, "--app-id") == 0)
            app_id = value, ++i;
        else if (strcmp(arg, "--dialog") == 0)
            dialog = value, ++i;
        else if (strcmp(arg, "--second") == 0)
            second = value, ++i;
        else if (strcmp(arg, "--parent-handle") == 0)
            parent_handle = value, ++i;
        else if (strcmp(arg, "--focus-delay") == 0)
            g.focus_delay_ms = atol(value), ++i;
        else
            usage();
    }
    if (!title || !g.log_path) usage();
    g.log = fopen(g.log_path, "w");
    if (!g.log) {
        fprintf(stderr, "wl_keylog: cannot write %s: %s\n", g.log_path, strerror(errno));
        return 1;
    }
    if (g.batch) {
        static char buffer[1 << 16];
        setvbuf(g.log, buffer, _IOFBF, sizeof buffer);
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wl_keylog: no Wayland display\n");
        return 1;
    }
    g.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!g.compositor || !g.shm || !g.wm_base || !g.seat) {
        fprintf(stderr, "wl_keylog: the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_seat\n");
        return 1;
    }
    g.buffer = make_buffer();
    if (!g.buffer) {
        fprintf(stderr, "wl_keylog: cannot make a buffer\n");
        return 1;
    }
    if ((export_first && !g.exporter) || (parent_handle && !g.importer)) {
        fprintf(stderr, "wl_keylog: the compositor lacks xdg-foreign (zxdg_exporter_v2, zxdg_importer_v2)\n");
        return 1;
    }
    make_window(title, app_id, NULL);
    if (export_first) {
        struct zxdg_exported_v2 *exported = zxdg_exporter_v2_export_toplevel(g.exporter, g.windows[0].surface);
        zxdg_exported_v2_add_listener(exported, &exported_listener, NULL);
    }
    if (parent_handle) {
        struct zxdg_imported_v2 *imported = zxdg_importer_v2_import_toplevel(g.importer, parent_handle);
        zxdg_imported_v2_add_listener(imported, &imported_listener, NULL);
        zxdg_imported_v2_set_parent_of(imported, g.windows[0].surface);
    }
    if (dialog) make_window(dialog, app_id, g.windows[0].toplevel);
    if (second) make_window(second, app_id, NULL);
    for (int i = 0; i < g.nwindows; ++i)
        while (!g.windows[i].configured)
            if (wl_display_dispatch(display) < 0) return 1;
    wl_display_roundtrip(display);
    while (export_first && !g.exported_handle)
        if (wl_display_dispatch(display) < 0) return 1;
    if (export_first) logline("exported handle=%s", g.exported_handle);
    logline("ready pid=%d", (int)getpid());
    fflush(g.log);
    while (wl_display_dispatch(display) >= 0) fflush(g.log);
    logline("display gone t=%lld", wl_test_now_us());
    fflush(g.log);
    return 0;
}
