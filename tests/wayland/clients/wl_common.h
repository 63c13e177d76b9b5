// Small pieces the tests' and the bench's Wayland clients share.
#ifndef VRISK_TESTS_WL_COMMON_H
#define VRISK_TESTS_WL_COMMON_H

#include <stdint.h>
#include <xkbcommon/xkbcommon.h>

// Microseconds on CLOCK_MONOTONIC, the clock of Python's time.monotonic.
long long wl_test_now_us(void);
// Milliseconds on CLOCK_MONOTONIC, wrapping as a Wayland event time does.
uint32_t wl_test_now_ms(void);
// The full keymap of an XKB layout ("us", "de", "de(nodeadkeys)" style
// names split into layout and variant by the caller), or NULL.
struct xkb_keymap *wl_test_keymap(struct xkb_context *context, const char *layout, const char *variant);
// A sealed-size file holding `text` and its terminating NUL, for a keymap
// request; -1 on failure. *size gets the length sent.
int wl_test_keymap_fd(const char *text, uint32_t *size);
// Sleeps `ms` milliseconds, whatever signals come.
void wl_test_sleep_ms(long ms);

#endif
