// The yardstick of the Wayland benchmark: the barest way to send key events
// through the virtual-keyboard protocol with nothing lost. One virtual
// keyboard with the full keymap of a layout, a settle for the focused client
// to take the new keyboard, then COUNT events of one key, press and release
// in turn, each followed by a round trip (what a careful sender needs to know
// the compositor has taken it), and the keyboard destroyed with nothing held.
//
//   vk_loop [--layout us] [--key 63] [--settle MS] COUNT
//
// 63 is F5's evdev code. Prints "sent <count> <start us> <end us>" on
// CLOCK_MONOTONIC when done.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wl_common.h"

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;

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

int main(int argc, char **argv) {
    const char *layout = "us";
    uint32_t key = 63;
    long settle_ms = 10, count = -1;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && strcmp(argv[i], "--layout") == 0)
            layout = argv[++i];
        else if (i + 1 < argc && strcmp(argv[i], "--key") == 0)
            key = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (i + 1 < argc && strcmp(argv[i], "--settle") == 0)
            settle_ms = atol(argv[++i]);
        else if (count < 0)
            count = atol(argv[i]);
        else
            count = -1, i = argc;
    }
    if (count < 0) {
        fprintf(stderr, "usage: vk_loop [--layout us] [--key 63] [--settle MS] COUNT\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "vk_loop: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "vk_loop: no wl_seat or no zwp_virtual_keyboard_manager_v1\n");
        return 1;
    }
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *keymap = wl_test_keymap(context, layout, "");
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    uint32_t size = 0;
    int fd = text ? wl_test_keymap_fd(text, &size) : -1;
    if (fd < 0) {
        fprintf(stderr, "vk_loop: no keymap for layout %s\n", layout);
        return 1;
    }
    struct zwp_virtual_keyboard_v1 *keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
    free(text);
    wl_display_roundtrip(display);
    wl_test_sleep_ms(settle_ms);

    const long long start = wl_test_now_us();
    for (long i = 0; i < count; ++i) {
        zwp_virtual_keyboard_v1_key(keyboard, wl_test_now_ms(), key,
                                    i % 2 == 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "vk_loop: the connection broke after %ld events\n", i);
            return 1;
        }
    }
    const long long end = wl_test_now_us();
    if (count % 2) zwp_virtual_keyboard_v1_key(keyboard, wl_test_now_ms(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    printf("sent %ld %lld %lld\n", count, start, end);
    wl_display_disconnect(display);
    return 0;
}
