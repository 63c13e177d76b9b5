// A target for the X11 back end's tests: top-level windows that log every
// key event and focus change to a file, one flushed line each:
//
//   ready <window id in hex>            (also "dialog ready", "second ready")
//   press <window> kc=38 keysym=a state=0x0 text=a
//   release <window> kc=38 keysym=a state=0x0
//   focus in <window> / focus out <window>
//   closed <window>                     (--closable, just before it exits)
//
// keylog --title TITLE --log FILE [options]
//   --no-pid            no _NET_WM_PID
//   --latin1-name       the title as a Latin-1 WM_NAME only (no _NET_WM_NAME)
//   --focus-delay MS    takes the focus itself, MS after being offered it
//                       (no input hint, WM_TAKE_FOCUS)
//   --hung              lists _NET_WM_PING but never answers it
//   --dialog TITLE      also opens a dialog, transient for the main window
//   --second TITLE      also opens a second top-level window
//   --transient-for WIN the main window transient for WIN (hex), another program's
//   --start normal|iconic|maximized|unmapped
//   --closable          closes (and exits) on WM_DELETE_WINDOW, and on Alt+F4
//                       itself where no window manager takes that key
//   --refuse-focus      never takes the focus: no input hint, no WM_TAKE_FOCUS

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <locale.h>
#include <stdarg.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static FILE *logfile;
static Display *dpy;
// These are parallel arrays filled by make_window: ics[i] is the input context of windows[i], and
// nwindows counts both. There is one slot each for the main window, the dialog and the second
// window.
static XIC ics[3];
static Window windows[3];
static int nwindows;

// Every line is flushed as soon as it is written, so a test reading the file sees each event as a
// whole line.
__attribute__((format(printf, 1, 2))) static void logline(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(logfile, fmt, ap);
    va_end(ap);
    fputc('\n', logfile);
    fflush(logfile);
}

static Atom atom(const char *name) { return XInternAtom(dpy, name, False); }

// The clock is monotonic, so the focus delay is measured against time that never jumps back.
static long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// ASCII bytes are copied as they are, and a two-byte UTF-8 sequence becomes one byte. For example,
// ü is C3 BC, and (0x03<<6)|0x3C gives 0xFC. Lead bytes of longer sequences and stray continuation
// bytes are dropped. The output is always terminated and holds at most size-1 bytes.
static void latin1_from_utf8(const char *in, char *out, size_t size) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p && n + 1 < size; ++p) {
        if (*p < 0x80) out[n++] = (char)*p;
        else if ((*p & 0xE0) == 0xC0 && p[1]) { out[n++] = (char)(((*p & 0x1F) << 6) | (p[1] & 0x3F)); ++p; }
    }
    out[n] = 0;
}

static Window make_window(const char *title, int latin1, int pid, int focus_delay, int refuse_focus, int hung,
                          const char *start, Window transient_for) {
    XSetWindowAttributes a;
    a.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    // Each new window is placed 30 pixels further down and right than the one before it. Its mask
    // asks for keys, focus changes and structure events.
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 10 + 30 * nwindows, 10 + 30 * nwindows, 300, 200, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
    // With latin1 set, the title goes only into WM_NAME as a STRING, so a reader that needs
    // _NET_WM_NAME finds nothing.
    if (latin1) {
        char name[1024];
        latin1_from_utf8(title, name, sizeof name);
        XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, (unsigned char *)name, (int)strlen(name));
    } else {
        XChangeProperty(dpy, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        (const unsigned char *)title, (int)strlen(title));
        XTextProperty tp;
        char *list[1] = {(char *)title};
        // Xutf8TextListToTextProperty encodes WM_NAME in the ICCCM style: a STRING when the title
        // fits Latin-1, compound text when it does not. The property is set only if the conversion
        // did not fail.
        if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &tp) >= Success) {
            XSetWMName(dpy, w, &tp);
            XFree(tp.value);
        }
    }
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // terminated even if it is cut short.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    XTextProperty machine = {(unsigned char *)host, XA_STRING, 8, strlen(host)};
    XSetWMClientMachine(dpy, w, &machine);
    if (pid) {
        long p = (long)getpid();
        XChangeProperty(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, (unsigned char *)&p, 1);
    }
    Atom protocols[3];
    int nprotocols = 0;
    protocols[nprotocols++] = atom("WM_DELETE_WINDOW");
    protocols[nprotocols++] = atom("_NET_WM_PING");
    // WM_TAKE_FOCUS is listed only when a focus delay was given. Together with the input hint
    // below, that selects the globally active model.
    if (focus_delay >= 0) protocols[nprotocols++] = atom("WM_TAKE_FOCUS");
    (void)hung;
    XSetWMProtocols(dpy, w, protocols, nprotocols);
    XWMHints hints;
    hints.flags = InputHint | StateHint;
    // ICCCM's "no input" model: input False and no WM_TAKE_FOCUS.
    hints.input = focus_delay >= 0 || refuse_focus ? False : True;
    // Only "iconic" starts as IconicState. "maximized" asks for both maximized states through
    // _NET_WM_STATE, and every one of these properties is set before the window is mapped.
    hints.initial_state = strcmp(start, "iconic") == 0 ? IconicState : NormalState;
    XSetWMHints(dpy, w, &hints);
    if (strcmp(start, "maximized") == 0) {
        Atom states[2] = {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        XChangeProperty(dpy, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, (unsigned char *)states, 2);
    }
    if (transient_for != None) XSetTransientForHint(dpy, w, transient_for);
    // An unmapped window is still created, registered and logged as ready.
    if (strcmp(start, "unmapped") != 0) XMapWindow(dpy, w);
    // Each window opens its own input method. When XOpenIM fails, the window has no IC and log_key
    // falls back to XLookupString.
    XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    ics[nwindows] = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
                                   XNFocusWindow, w, nullptr)
                       : NULL;
    windows[nwindows++] = w;
    return w;
}

// ic_of gives NULL for any window not made here.
static XIC ic_of(Window w) {
    for (int i = 0; i < nwindows; ++i)
        if (windows[i] == w) return ics[i];
    return NULL;
}

static void log_key(XKeyEvent *e) {
    KeySym sym = NoSymbol;
    char text[64] = {0};
    int n = 0;
    XIC ic = ic_of(e->window);
    // On a press with an IC, the text is kept only for the XLookupChars and XLookupBoth statuses.
    // When the status carries no keysym, the unshifted keysym of index 0 is logged instead.
    if (e->type == KeyPress && ic) {
        Status status;
        n = Xutf8LookupString(ic, e, text, sizeof text - 1, &sym, &status);
        if (status != XLookupChars && status != XLookupBoth) n = 0;
        if (status == XLookupChars || status == XLookupNone) sym = XLookupKeysym(e, 0);
    } else {
        // Releases, and windows without an IC, take the keysym from XLookupString and log no text.
        n = XLookupString(e, text, sizeof text - 1, &sym, NULL);
        n = 0;
    }
    if (n < 0) n = 0;
    text[n] = 0;
    // A keysym that has no name is logged as hex, so the keysym field is never empty.
    const char *name = sym != NoSymbol ? XKeysymToString(sym) : NULL;
    char unknown[32];
    if (name == NULL) {
        snprintf(unknown, sizeof unknown, "0x%lx", sym);
        name = unknown;
    }
    if (e->type == KeyPress)
        logline("press 0x%lx kc=%u keysym=%s state=0x%x text=%s", e->window, e->keycode, name, e->state, text);
    else
        logline("release 0x%lx kc=%u keysym=%s state=0x%x", e->window, e->keycode, name, e->state);
}

// Logs "closed", destroys every window and ends the program, as a program does
// when its main window is closed.
static void close_and_exit(Window w) {
    logline("closed 0x%lx", w);
    for (int i = 0; i < nwindows; ++i) XDestroyWindow(dpy, windows[i]);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    exit(0);
}

int main(int argc, char **argv) {
    const char *title = NULL, *logpath = NULL, *dialog = NULL, *second = NULL, *start = "normal";
    int pid = 1, latin1 = 0, focus_delay = -1, hung = 0, closable = 0, refuse_focus = 0;
    Window transient_for = None;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // v only tells whether a value follows. An option that needs one but comes last falls
        // through to the unknown-argument error with status 2.
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (!strcmp(a, "--title") && v) title = argv[++i];
        else if (!strcmp(a, "--log") && v) logpath = argv[++i];
        else if (!strcmp(a, "--dialog") && v) dialog = argv[++i];
        else if (!strcmp(a, "--second") && v) second = argv[++i];
        else if (!strcmp(a, "--start") && v) start = argv[++i];
        else if (!strcmp(a, "--transient-for") && v) transient_for = (Window)strtoul(argv[++i], NULL, 16);
        else if (!strcmp(a, "--focus-delay") && v) focus_delay = atoi(argv[++i]);
        else if (!strcmp(a, "--no-pid")) pid = 0;
        else if (!strcmp(a, "--latin1-name")) latin1 = 1;
        else if (!strcmp(a, "--hung")) hung = 1;
        else if (!strcmp(a, "--closable")) closable = 1;
        else if (!strcmp(a, "--refuse-focus")) refuse_focus = 1;
        else {
            fprintf(stderr, "keylog: unknown argument %s\n", a);
            return 2;
        }
    }
    if (!title || !logpath) {
        fprintf(stderr, "keylog: --title and --log are required\n");
        return 2;
    }
    // C.UTF-8 is tried first so that Xutf8LookupString yields UTF-8 text. The environment's locale
    // is used if it is not available.
    if (!setlocale(LC_ALL, "C.UTF-8")) setlocale(LC_ALL, "");
    // @im=none keeps an external input method server out, so text comes only from the keymap.
    XSetLocaleModifiers("@im=none");
    // The log is opened for appending, so several instances can share one file.
    logfile = fopen(logpath, "a");
    dpy = XOpenDisplay(NULL);
    if (!logfile || !dpy) {
        fprintf(stderr, "keylog: cannot open the log or the display\n");
        return 1;
    }
    const Window main_window = make_window(title, latin1, pid, focus_delay, refuse_focus, hung, start, transient_for);
    Window dialog_window = None, second_window = None;
    // The dialog and the second window always get a UTF-8 name, no focus delay and a normal start.
    // Only the dialog is made transient for the main window.
    if (dialog) dialog_window = make_window(dialog, 0, pid, -1, 0, hung, "normal", main_window);
    if (second) second_window = make_window(second, 0, pid, -1, 0, hung, "normal", None);
    // The sync comes before the "ready" lines, so every window exists on the server by the time a
    // reader sees its id.
    XSync(dpy, False);
    logline("ready 0x%lx", main_window);
    if (dialog_window) logline("dialog ready 0x%lx", dialog_window);
    if (second_window) logline("second ready 0x%lx", second_window);

    const Atom wm_protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING"), take_focus = atom("WM_TAKE_FOCUS");
    // A focus_at of -1 means no WM_TAKE_FOCUS is waiting to be answered.
    long focus_at = -1;
    Window focus_to = None;
    Time focus_time = CurrentTime;
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            // Events that the input method takes are not logged.
            if (XFilterEvent(&e, None)) continue;
            switch (e.type) {
                case KeyPress:
                case KeyRelease:
                    log_key(&e.xkey);
                    // Without a window manager nobody else turns Alt+F4 into a close.
                    if (closable && e.type == KeyPress && (e.xkey.state & Mod1Mask) &&
                        XLookupKeysym(&e.xkey, 0) == XK_F4)
                        close_and_exit(e.xkey.window);
                    break;
                case FocusIn:
                case FocusOut:
                    // Focus events from grabs and ungrabs are skipped, and so are pointer and
                    // virtual details. Each logged line therefore names a window that itself
                    // gained or lost the focus.
                    if (e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed) {
                        if (e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyVirtual ||
                            e.xfocus.detail == NotifyNonlinearVirtual)
                            break;
                        XIC ic = ic_of(e.xfocus.window);
                        // The IC's focus follows the window's, so Xutf8LookupString composes text
                        // for the focused window.
                        if (ic) (e.type == FocusIn ? XSetICFocus : XUnsetICFocus)(ic);
                        logline("focus %s 0x%lx", e.type == FocusIn ? "in" : "out", e.xfocus.window);
                    }
                    break;
                case ClientMessage:
                    if (e.xclient.message_type != wm_protocols) break;
                    if ((Atom)e.xclient.data.l[0] == atom("WM_DELETE_WINDOW")) {
                        // A window that is not closable ignores WM_DELETE_WINDOW and stays open.
                        if (closable) close_and_exit(e.xclient.window);
                    } else if ((Atom)e.xclient.data.l[0] == ping) {
                        // A hung window receives the ping but never answers it, which keeps the
                        // _NET_WM_PING listing unmatched.
                        if (hung) break;
                        // The answer is the same event sent back to the root window, with the
                        // window field changed to the root.
                        e.xclient.window = DefaultRootWindow(dpy);
                        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                                   SubstructureNotifyMask | SubstructureRedirectMask, &e);
                        XFlush(dpy);
                    } else if ((Atom)e.xclient.data.l[0] == take_focus && focus_delay >= 0) {
                        // Only the latest offer is kept: the window, the window manager's
                        // timestamp and the time when the delay ends.
                        focus_to = e.xclient.window;
                        focus_time = (Time)e.xclient.data.l[1];
                        focus_at = now_ms() + focus_delay;
                    }
                    break;
                default:
                    break;
            }
        }
        // A wait of -1 makes poll block until the connection has data. With a focus pending, poll
        // wakes when the delay is over.
        int wait = -1;
        if (focus_at >= 0) {
            long left = focus_at - now_ms();
            if (left <= 0) {
                // The focus is taken with the timestamp from the offer. continue goes back to the
                // events without waiting, so the focus change that follows is logged at once.
                XSetInputFocus(dpy, focus_to, RevertToParent, focus_time);
                XFlush(dpy);
                focus_at = -1;
                continue;
            }
            wait = (int)left;
        }
        // poll sleeps on the display connection, and XPending then reads whatever arrived.
        struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, wait);
    }
}
