// The yardstick for vrisk's sending speed on X11: a bare loop that brings a
// window to the front and sends key events with XTestFakeKeyEvent, each
// followed by XFlush and XSync as vrisk sends them, and nothing else.
//
//   xtest_loop [--guard] WINDOW COUNT
//       WINDOW in hex; COUNT key events, F5 down and up in turn; with COUNT 0
//       it only activates. --guard also makes, before each press, the
//       requests vrisk's focus guard makes (to tell their cost from the rest).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static Window focused(Display *dpy) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

// The round trips of one look at the focus by vrisk under a window manager:
// the focus, the manager's check window both ways, the client list, and
// WM_STATE on the focused window. The answers are not used.
static void guard_requests(Display *dpy, Atom check, Atom stacking, Atom wm_state) {
    const Window focus = focused(dpy);
    const Window root = DefaultRootWindow(dpy);
    Window wm = None;
    const Atom props[3] = {check, check, stacking};
    const Window windows[3] = {root, None, root};
    for (int i = 0; i < 3; ++i) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = NULL;
        const Window w = i == 1 ? wm : windows[i];
        if (XGetWindowProperty(dpy, w, props[i], 0, 1 << 20, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            if (i == 0 && n > 0) wm = (Window)((unsigned long *)data)[0];
            XFree(data);
        }
    }
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, focus, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data)
        XFree(data);
}

int main(int argc, char **argv) {
    const int guard = argc == 4 && strcmp(argv[1], "--guard") == 0;
    if (argc != 3 + guard) {
        fprintf(stderr, "usage: xtest_loop [--guard] WINDOW COUNT\n");
        return 2;
    }
    const Window target = (Window)strtoul(argv[1 + guard], NULL, 16);
    const long count = strtol(argv[2 + guard], NULL, 10);
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xtest_loop: cannot open the display\n");
        return 1;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "xtest_loop: the X server has no XTEST extension\n");
        return 1;
    }

    // Activation as EWMH asks of a pager (source 2), then a deadline for the
    // window manager to hand the target the focus.
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
    for (int waited = 0; focused(dpy) != target; waited += 5) {
        if (waited >= 5000) {
            fprintf(stderr, "xtest_loop: window 0x%lx did not get the focus within 5 s\n", target);
            return 4;
        }
        sleep_ms(5);
    }

    const KeyCode keycode = XKeysymToKeycode(dpy, XK_F5);
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom stacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    for (long i = 0; i < count; ++i) {
        if (guard && i % 2 == 0) guard_requests(dpy, check, stacking, wm_state);
        XTestFakeKeyEvent(dpy, keycode, (i % 2) ? False : True, CurrentTime);
        XFlush(dpy);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
    return 0;
}
