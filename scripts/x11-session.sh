# Sourced by the Linux test and benchmark scripts: starts a private X server
# (Xvfb) on a free display, with openbox or with no window manager, and stops
# everything again on every way out (the caller's EXIT trap calls
# x11_session_stop). Set X11_SESSION_DIR to a scratch directory first.
#
#   x11_session_start [openbox|none]    exports DISPLAY
#   x11_session_wm openbox|none         switches the window manager
#   x11_session_stop

# Waits until "$@" succeeds, at most $1 seconds; fails naming $2.
x11_session_wait() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "x11 session: timed out after ${seconds} s waiting for $what" >&2
            tail -n 20 "$X11_SESSION_DIR"/*.log >&2 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
}

x11_session_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

x11_session_wm() {
    if [ -n "${X11_SESSION_WM_PID:-}" ]; then
        kill "$X11_SESSION_WM_PID" 2>/dev/null || true
        wait "$X11_SESSION_WM_PID" 2>/dev/null || true
        X11_SESSION_WM_PID=""
        # openbox leaves its EWMH properties behind; clear them so that the
        # program sees a bare X server.
        xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null || true
        xprop -root -remove _NET_SUPPORTED 2>/dev/null || true
        xprop -root -remove _NET_CLIENT_LIST 2>/dev/null || true
        xprop -root -remove _NET_CLIENT_LIST_STACKING 2>/dev/null || true
        xprop -root -remove _NET_ACTIVE_WINDOW 2>/dev/null || true
    fi
    if [ "${1:-openbox}" = openbox ]; then
        openbox >"$X11_SESSION_DIR/openbox.log" 2>&1 &
        X11_SESSION_WM_PID=$!
        # The first start on a new machine can spend a while building font caches.
        x11_session_wait 120 "openbox to manage $DISPLAY" x11_session_wm_running
    fi
}

# Xvfb picks a free display itself and writes its number once it listens:
# no race with another server starting beside it.
x11_session_xvfb() {  # x11_session_xvfb DIR: starts it, sets DISPLAY and X11_SESSION_XVFB
    local dir=$1 n
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    X11_SESSION_XVFB=$!
    X11_SESSION_DIR=$dir x11_session_wait 30 "Xvfb to name its display" test -s "$dir/display" || return 1
    n=$(head -n 1 "$dir/display")
    export DISPLAY=":$n"
}

x11_session_start() {
    x11_session_xvfb "$X11_SESSION_DIR" || return 1
    x11_session_wm "${1:-openbox}"
}

x11_session_stop() {
    [ -n "${X11_SESSION_WM_PID:-}" ] && kill "$X11_SESSION_WM_PID" 2>/dev/null || true
    [ -n "${X11_SESSION_XVFB:-}" ] && kill "$X11_SESSION_XVFB" 2>/dev/null || true
    [ -n "${X11_SESSION_XVFB:-}" ] && wait "$X11_SESSION_XVFB" 2>/dev/null || true
    return 0
}
