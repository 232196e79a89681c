#!/bin/sh
# build-web.sh NATIVE_BUILD OUT
#
# The show's web page into OUT: the libraries built for it (cached, see
# build-web-deps.sh), then this tree's CMake project for the web host
# (emscripten, SHOW_HOST=web) in NATIVE_BUILD/wasm, which takes the data from
# the native build in NATIVE_BUILD (its host tools make the pictures and the
# music).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 NATIVE_BUILD OUT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
native=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
deps=$(sh "$here/build-web-deps.sh" | tail -n 1)
wasm=$native/wasm
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# A folder configured for another source folder (the page once had a CMake
# project of its own in web/) is configured afresh.
cache=$wasm/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$top" "$cache"; then
    rm -rf "$cache" "$wasm/CMakeFiles"
fi
if [ ! -f "$cache" ]; then
    emcmake cmake -S "$top" -B "$wasm" -DSHOW_HOST=web -DCMAKE_BUILD_TYPE=Release -DSHOW_WEB_DEPS="$deps" \
        -DSHOW_NATIVE_BUILD="$native" -DSHOW_WEB_OUT="$out" -DSHOW_WERROR=$werror
fi
cmake --build "$wasm" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
