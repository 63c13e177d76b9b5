// The yardstick of the KDE benchmark: the barest way to send key events
// through KWin's fake input with nothing lost. The device, a settle for the
// focused client to take the keyboard it brings, then COUNT events of one
// key, press and release in turn, each followed by a round trip (what a
// careful sender needs to know KWin has taken it). KWin offers the device
// only to a program whose .desktop file names it (the bench writes one).
//
//   fake_input_loop [--key 63] [--settle MS] COUNT
//
// 63 is F5's evdev code. Prints "sent <count> <start us> <end us>" on
// CLOCK_MONOTONIC when done.

#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *input;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static long long now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char **argv) {
    uint32_t key = 63;
    long settle_ms = 50, count = -1;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && strcmp(argv[i], "--key") == 0)
            key = (uint32_t)strtoul(argv[++i], NULL, 10);
        else if (i + 1 < argc && strcmp(argv[i], "--settle") == 0)
            settle_ms = atol(argv[++i]);
        else if (count < 0)
            count = atol(argv[i]);
        else
            count = -1, i = argc;
    }
    if (count < 0) {
        fprintf(stderr, "usage: fake_input_loop [--key 63] [--settle MS] COUNT\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fake_input_loop: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!input) {
        fprintf(stderr, "fake_input_loop: KWin offers no fake input (version 4) to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(input, "fake_input_loop", "vrisk's benchmark");
    wl_display_roundtrip(display);
    struct timespec settle = {settle_ms / 1000, (settle_ms % 1000) * 1000000L};
    nanosleep(&settle, NULL);
    const long long start = now_us();
    for (long n = 0; n < count; ++n) {
        org_kde_kwin_fake_input_keyboard_key(input, key, n % 2 == 0 ? 1 : 0);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake_input_loop: the connection failed\n");
            return 1;
        }
    }
    if (count % 2 == 1) org_kde_kwin_fake_input_keyboard_key(input, key, 0);
    wl_display_roundtrip(display);
    printf("sent %ld %lld %lld\n", count, start, now_us());
    wl_display_disconnect(display);
    return 0;
}
