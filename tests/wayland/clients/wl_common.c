/*
 * Helpers shared by the test clients: monotonic clock readings in microseconds and in wrapping
 * milliseconds, an XKB keymap compiled from the evdev rules and pc105 model for a given layout and
 * variant, a memory-backed file holding keymap text for a keymap request, and a sleep that goes on
 * after signals.
 */
#define _GNU_SOURCE
#include "wl_common.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

long long wl_test_now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

uint32_t wl_test_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

struct xkb_keymap *wl_test_keymap(struct xkb_context *context, const char *layout, const char *variant) {
    struct xkb_rule_names names = {"evdev", "pc105", layout, variant, NULL};
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

int wl_test_keymap_fd(const char *text, uint32_t *size) {
    /* Counts the terminating NUL too: text of 10 characters gives a size of 11, the size the
       keymap request sends. */
    const size_t length = strlen(text) + 1;
    int fd = memfd_create("vrisk-test-keymap", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    *size = (uint32_t)length;
    return fd;
}

void wl_test_sleep_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    /* nanosleep writes the time still left into left, so each retry after a signal sleeps only the
       remainder. */
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}
