#!/bin/sh
# wine_env.sh start DIR            a Wine prefix and an X display of their own in DIR
# wine_env.sh run DIR PROGRAM...   runs a Windows program there, its output shown after it ends
# wine_env.sh stop DIR             ends the prefix's wineserver and the display, removes DIR
#
# Exit code 77: skipped, with the reason.
#
# The unit tests of the Windows build share one prefix per test run (making
# one takes about 10 s). Wine's console needs a display. wineserver outlives
# the programs and inherits their descriptors: no pipe of the caller's may
# reach it, or the caller waits for it to end, so everything Wine prints goes
# to files.
set -eu
what=$1
dir=$2
shift 2

load() {
    DISPLAY=$(cat "$dir/display")
    WINEPREFIX=$dir/prefix
    WINEDEBUG=-all
    export DISPLAY WINEPREFIX WINEDEBUG
}

case $what in
start)
    if ! command -v wine >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
        echo "SKIP: wine or Xvfb is not installed (scripts/install-deps.sh windows test)"
        exit 77
    fi
    [ -d "$dir" ] && sh "$0" stop "$dir"
    mkdir -p "$dir"
    # Xvfb says its display number on descriptor 3 once it listens.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display.fd" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 100); do
        [ -s "$dir/display.fd" ] && break
        sleep 0.1
    done
    [ -s "$dir/display.fd" ] || { echo "Xvfb did not start:"; cat "$dir/xvfb.log"; exit 1; }
    echo ":$(cat "$dir/display.fd")" >"$dir/display"
    load
    wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log"; exit 1; }
    ;;
run)
    [ -f "$dir/display" ] || { echo "SKIP: no Wine prefix was made (see the start step)"; exit 77; }
    load
    log=$(mktemp "$dir/run.XXXXXX")
    rc=0
    wine "$@" </dev/null >"$log" 2>&1 || rc=$?
    cat "$log"
    rm -f "$log"
    exit $rc
    ;;
stop)
    if [ -f "$dir/display" ]; then
        load
        wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    [ -f "$dir/xvfb.pid" ] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|run|stop DIR ..." >&2
    exit 2
    ;;
esac
