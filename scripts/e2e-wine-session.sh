# Sourced by test-windows, bench-windows and run-example: installs what a Wine
# session needs, and runs a command in one: Xvfb with openbox on a free
# display and a throw-away Wine prefix (tests/harness/x11_session.py), all of
# it ended again on every way out (the caller's EXIT trap calls
# wine_session_stop, which ends a session still running).
wine_session_install() {
    local need=()
    command -v python3 >/dev/null && [ -x /usr/bin/python3 ] || need+=(python3)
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

# Runs "$@" (options of x11_session.py, then -- and the command) in the
# session, its logs in $WINE_SESSION_DIR/session; its status is the command's.
wine_session_run() {
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/harness/x11_session.py" --wm openbox --wine \
        --work "$WINE_SESSION_DIR/session" "$@" &
    WINE_SESSION_PID=$!
    local status=0
    wait "$WINE_SESSION_PID" || status=$?
    WINE_SESSION_PID=""
    return "$status"
}

wine_session_stop() {
    if [ -n "${WINE_SESSION_PID:-}" ]; then
        kill "$WINE_SESSION_PID" 2>/dev/null || true
        wait "$WINE_SESSION_PID" 2>/dev/null || true
        WINE_SESSION_PID=""
    fi
    return 0
}
