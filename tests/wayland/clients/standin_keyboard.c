// Stands in for the physical keyboard a desktop has: a headless compositor
// has none, so its seat offers no keyboard (and no layout to read) until a
// virtual one comes. This one comes with the full keymap of a layout and
// stays, pressing nothing, until SIGTERM or SIGINT; then it goes.
//
// sway makes the keyboard a client hears the last one that sent something,
// and after a virtual keyboard goes away the seat offers none at all, this
// one included. On SIGUSR1 it holds Shift for a moment (a modifier state
// and back: no key event), as a user touching the physical keyboard would:
// the seat's keyboard is this one again, with its keymap, and "reasserted"
// is printed once that is done. An unchanged state would not do: the
// compositor passes on only a state that changed.
//
//   wl_standin_keyboard --layout de [--variant nodeadkeys]
//
// Prints "ready" on standard output once the compositor has its keymap.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wl_common.h"

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;
static volatile sig_atomic_t stop, reassert;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_signal(int signo) {
    if (signo == SIGUSR1)
        reassert = 1;
    else
        stop = 1;
}

int main(int argc, char **argv) {
    const char *layout = "us", *variant = "";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--layout") == 0)
            layout = argv[i + 1];
        else if (strcmp(argv[i], "--variant") == 0)
            variant = argv[i + 1];
        else {
            fprintf(stderr, "usage: wl_standin_keyboard --layout LAYOUT [--variant VARIANT]\n");
            return 2;
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGUSR1, &sa, NULL);

    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wl_standin_keyboard: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "wl_standin_keyboard: the compositor offers no %s\n",
                seat ? "zwp_virtual_keyboard_manager_v1" : "wl_seat");
        return 1;
    }
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *keymap = wl_test_keymap(context, layout, variant);
    if (!keymap) {
        fprintf(stderr, "wl_standin_keyboard: no keymap for layout %s(%s)\n", layout, variant);
        return 1;
    }
    const uint32_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    uint32_t size = 0;
    int fd = text ? wl_test_keymap_fd(text, &size) : -1;
    if (fd < 0) {
        fprintf(stderr, "wl_standin_keyboard: cannot pass the keymap on\n");
        return 1;
    }
    struct zwp_virtual_keyboard_v1 *keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
    free(text);
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wl_standin_keyboard: the compositor refused the keyboard\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    struct pollfd pfd = {wl_display_get_fd(display), POLLIN, 0};
    while (!stop) {
        if (reassert) {
            reassert = 0;
            zwp_virtual_keyboard_v1_modifiers(keyboard, shift, 0, 0, 0);
            zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
            if (wl_display_roundtrip(display) < 0) break;
            printf("reasserted\n");
            fflush(stdout);
        }
        wl_display_flush(display);
        int n = poll(&pfd, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            if (pfd.revents & (POLLHUP | POLLERR)) break;
            if (wl_display_dispatch(display) < 0) break;
        }
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
