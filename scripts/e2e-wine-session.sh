# Sourced by test-windows and bench-windows: installs what a Wine session needs,
# starts Xvfb with openbox on a free display and a throw-away Wine prefix, and
# stops all of it again on every way out (the caller's EXIT trap calls
# wine_session_stop).

wine_session_install() {
    local need=()
    command -v python3 >/dev/null || need+=(python3)
    command -v cmake >/dev/null || need+=(cmake)
    command -v wine >/dev/null || need+=(wine)
    [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
    command -v Xvfb >/dev/null || need+=(xvfb)
    command -v xkbcomp >/dev/null || need+=(x11-xkb-utils)
    command -v openbox >/dev/null || need+=(openbox)
    command -v xprop >/dev/null || need+=(x11-utils)
    command -v xwd >/dev/null || need+=(x11-apps)
    # /usr/local/bin may hold a stand-in convert; the real one is ImageMagick's.
    [ -x /usr/bin/convert ] || need+=(imagemagick)
    if ((${#need[@]})); then
        echo "wine session: installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # wine64 only: 32-bit Linux programs cannot run here, so no wine32.
        apt-get install -y -qq "${need[@]}"
    fi
}

# Waits until "$@" succeeds, at most $1 seconds; fails naming $2.
wine_session_wait() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "wine session: timed out after ${seconds} s waiting for $what" >&2
            tail -n 20 "$WINE_SESSION_DIR"/*.log >&2 2>/dev/null || true
            return 1
        fi
        sleep 0.2
    done
}

wine_session_start() {
    # shellcheck source=scripts/x11-session.sh
    source "$(dirname "${BASH_SOURCE[0]}")/x11-session.sh"
    x11_session_xvfb "$WINE_SESSION_DIR" || return 1
    WINE_SESSION_XVFB=$X11_SESSION_XVFB
    openbox >"$WINE_SESSION_DIR/openbox.log" 2>&1 &
    WINE_SESSION_OPENBOX=$!
    # The first start on a new machine can spend a while building font caches.
    wine_session_wait 120 "openbox to manage $DISPLAY" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

    export WINEPREFIX="$WINE_SESSION_DIR/prefix"
    export WINEDEBUG=-all
    # Wine reads the Unix command line and file names in the locale's encoding.
    export LC_ALL=C.UTF-8
    # No Mono or Gecko: a new prefix would try to fetch them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    echo "wine session: display $DISPLAY, prefix $WINEPREFIX"
    wineboot --init >"$WINE_SESSION_DIR/wineboot.log" 2>&1
    # wineboot returns before the prefix is ready; -w waits for its processes.
    timeout 180 wineserver -w
    # A server that outlives each program: the tests start many small ones.
    wineserver -p
}

wine_session_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        timeout 30 wineserver -k >/dev/null 2>&1 || true
    fi
    [ -n "${WINE_SESSION_OPENBOX:-}" ] && kill "$WINE_SESSION_OPENBOX" 2>/dev/null || true
    [ -n "${WINE_SESSION_XVFB:-}" ] && kill "$WINE_SESSION_XVFB" 2>/dev/null || true
    [ -n "${WINE_SESSION_XVFB:-}" ] && wait "$WINE_SESSION_XVFB" 2>/dev/null || true
    [ -n "${WINE_SESSION_DIR:-}" ] && rm -rf "$WINE_SESSION_DIR/prefix"
    return 0
}
