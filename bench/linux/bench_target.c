// The benchmark's receiving window: a top-level X window that logs every key
// event and focus change with the time it was read, in microseconds on
// CLOCK_MONOTONIC (the clock of Python's time.monotonic), one line each:
//
//   ready 0x<window>
//   press <us> <keycode> <keysym>       release <us> <keycode> <keysym>
//   focus in <us>                       focus out <us>
//
//   bench_target TITLE LOG
//
// The log is flushed whenever the queue runs dry, so a reader sees every event
// soon after it came, without a write per event slowing the window down at
// tens of thousands of events a second.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_target TITLE LOG\n");
        return 2;
    }
    const char *title = argv[1];
    FILE *log = fopen(argv[2], "w");
    Display *dpy = XOpenDisplay(NULL);
    if (!log || !dpy) {
        fprintf(stderr, "bench_target: cannot open the log or the display\n");
        return 1;
    }
    static char buffer[1 << 16];
    setvbuf(log, buffer, _IOFBF, sizeof buffer);

    const Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes a;
    a.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    const Window w = XCreateWindow(dpy, root, 40, 40, 320, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWEventMask | CWBackPixel, &a);

    // What a well-behaved client sets, and what the senders look at: both
    // title properties, the machine and process (vrisk's guard compares
    // owners), and the ping protocol (vrisk treats a silent window as hung).
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    (const unsigned char *)title, (int)strlen(title));
    XStoreName(dpy, w, title);
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    XTextProperty machine = {(unsigned char *)host, XA_STRING, 8, strlen(host)};
    XSetWMClientMachine(dpy, w, &machine);
    const long pid = (long)getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char *)&pid, 1);
    const Atom wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    Atom protocols[1] = {ping};
    XSetWMProtocols(dpy, w, protocols, 1);
    XWMHints hints;
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(dpy, w, &hints);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    fprintf(log, "ready 0x%lx\n", w);
    fflush(log);

    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            const long long t = now_us();
            switch (e.type) {
                case KeyPress:
                case KeyRelease: {
                    char text[16];
                    KeySym sym = NoSymbol;
                    XLookupString(&e.xkey, text, sizeof text, &sym, NULL);
                    const char *name = sym != NoSymbol ? XKeysymToString(sym) : NULL;
                    fprintf(log, "%s %lld %u %s\n", e.type == KeyPress ? "press" : "release", t, e.xkey.keycode,
                            name ? name : "none");
                    break;
                }
                case FocusIn:
                case FocusOut:
                    // Only the window's own focus changes, not the pointer's.
                    if (e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyVirtual ||
                        e.xfocus.detail == NotifyNonlinearVirtual)
                        break;
                    fprintf(log, "focus %s %lld\n", e.type == FocusIn ? "in" : "out", t);
                    break;
                case ClientMessage:
                    if (e.xclient.message_type == wm_protocols && (Atom)e.xclient.data.l[0] == ping) {
                        e.xclient.window = root;
                        XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
                        XFlush(dpy);
                    }
                    break;
                default:
                    break;
            }
        }
        fflush(log);
        struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&fd, 1, -1) < 0) return 1;
        if (fd.revents & (POLLHUP | POLLERR)) return 0;
    }
}
