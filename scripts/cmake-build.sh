#!/usr/bin/env bash
# The Makefile's one way into CMake:
#
#   scripts/cmake-build.sh [-q] BUILD "FEATURES" [TARGET...]
#
# configures BUILD when it is new, with the optional parts named in FEATURES
# (RECORDER, TESTS, BENCH, WINDOWS: the SHOW_* options) on and the others off; on a
# build folder made before, it turns on what FEATURES names and leaves the
# rest as it was, so that `make run` after `make test` keeps the tests. Then
# it builds TARGET... (everything when none is named), with JOBS jobs.
#
# -q: quiet, for `make run`: one progress line on the terminal, everything
# else in BUILD/build.log; a failure prints the log's errors in full.
# CMAKE_FLAGS (from the environment) go to every configure.
set -euo pipefail

quiet=0
if [ "${1:-}" = -q ]; then
    quiet=1
    shift
fi
[ $# -ge 2 ] || {
    echo "usage: $0 [-q] BUILD \"FEATURES\" [TARGET...]" >&2
    exit 2
}
build=$1
features=$2
shift 2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a extra <<<"${CMAKE_FLAGS:-}"

options=()
cache=$build/CMakeCache.txt
for f in RECORDER TESTS BENCH WINDOWS; do
    case " $features " in
    *" $f "*)
        if [ ! -f "$cache" ] || ! grep -q "^SHOW_$f:BOOL=ON$" "$cache"; then
            options+=("-DSHOW_$f=ON")
        fi
        ;;
    *) [ -f "$cache" ] || options+=("-DSHOW_$f=OFF") ;;
    esac
done

log=$build/build.log
mkdir -p "$build"
if [ "$quiet" = 1 ]; then
    : >"$log"
    exec 3>&1 4>&2 >>"$log" 2>&1
fi

# What a failed step printed, without the build's progress lines: the
# compiler's and CMake's own messages, all of them.
fail() {
    if [ "$quiet" = 1 ]; then
        exec 1>&3 2>&4
        [ -t 1 ] && printf '\n'
        grep -Ev '^\[ *[0-9]+%\] |^(gmake|make)\[[0-9]+\]: (Entering|Leaving) directory' "$log" >&2 || true
        echo "--[ The build failed; its whole output is in $log" >&2
    fi
    exit 1
}

if [ ! -f "$cache" ] || [ ${#options[@]} -gt 0 ]; then
    [ "$quiet" = 1 ] && echo "    Configuring the build in $build" >&3
    cmake -S . -B "$build" "${extra[@]}" "${options[@]}" || fail
fi

targets=()
for t in "$@"; do targets+=(--target "$t"); done

if [ "$quiet" = 0 ]; then
    cmake --build "$build" -j "$jobs" "${targets[@]}"
    exit
fi

# One line that grows as the build goes: the percentage where the output is
# a terminal, the words alone where it is not.
label="    Building the show"
if [ -t 3 ]; then
    printf '%s...' "$label" >&3
    cmake --build "$build" -j "$jobs" "${targets[@]}" 2>&1 |
        tee -a "$log" |
        awk -v label="$label" '
            match($0, /^\[ *[0-9]+%\]/) {
                pct = substr($0, RSTART + 1, RLENGTH - 3); gsub(/ /, "", pct)
                printf "\r%s... %s%%", label, pct; fflush()
            }' >&3 || fail
    printf '\r%s... done\n' "$label" >&3
else
    printf '%s...' "$label" >&3
    cmake --build "$build" -j "$jobs" "${targets[@]}" || fail
    printf ' done\n' >&3
fi
