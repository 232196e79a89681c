#!/bin/sh
# build-web-deps.sh [PRINT]
#
# Builds the libraries of the show's web page with emscripten from Debian's
# source packages: SDL2 (its audio only: the page draws the screen itself),
# libxmp, Allegro 4.4, and GoogleTest for the unit tests. Each goes into a
# cache folder of its own, keyed by its version, outside the work tree:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tasters/wasm/<lib>-<version>
#
# and is built only when that folder is missing or was built by another
# emscripten. The last line of output is the cache's wasm folder, which the
# CMake build of the page takes as SHOW_WEB_DEPS.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tasters
src=$cache/src
wasm=$cache/wasm
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sdl2_deb=2.26.5+dfsg-1
xmp_deb=4.5.0-2
allegro_deb=2:4.4.3.1-3

die() { echo "--[ $*" >&2; exit 1; }
command -v emcc >/dev/null 2>&1 || die "emcc is missing: install Debian's emscripten (scripts/install-deps.sh web)"
emver=$(emcc -dumpversion)

# built NAME: true when the cache holds NAME built by this emscripten.
built() { [ "$(cat "$wasm/$1/.built" 2>/dev/null)" = "emscripten $emver" ]; }

# Each library is built in a scratch folder and installed into its prefix,
# which is stamped last: a build stopped half-way is built again next time.
begin() {
    prefix=$wasm/$1
    work=$wasm/.build-$1
    rm -rf "$prefix" "$work"
    mkdir -p "$work"
    echo "Building $1 for the web page (emscripten $emver)" >&2
}
finish() {
    echo "emscripten $emver" >"$prefix/.built"
    rm -rf "$work"
}

mkdir -p "$wasm"
# One build of the libraries at a time per machine.
exec 9>"$wasm/.lock"
flock 9

sdl2=sdl2-2.26.5
if ! built $sdl2; then
    dir=$(sh "$here/debian-source.sh" libsdl2 $sdl2_deb "$src")
    begin $sdl2
    # Without threads (the page needs no special headers) and without the
    # subsystems the show does not use in the page.
    emcmake cmake -S "$dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_THREADS=OFF \
        -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF \
        -DSDL_SENSOR=OFF -DSDL_POWER=OFF >&2
    cmake --build "$work" -j "$jobs" >&2
    cmake --install "$work" >&2
    finish
fi

xmp=libxmp-4.5.0
if ! built $xmp; then
    dir=$(sh "$here/debian-source.sh" libxmp $xmp_deb "$src")
    begin $xmp
    # Its makefiles build in the source tree: a copy of it.
    cp -a "$dir/." "$work/"
    (cd "$work" &&
        emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" \
            --disable-shared --enable-static >&2 &&
        emmake make -j "$jobs" >&2 && emmake make install >&2)
    finish
fi

allegro=allegro-4.4.3.1
if ! built $allegro; then
    dir=$(sh "$here/debian-source.sh" allegro4.4 $allegro_deb "$src")
    begin $allegro
    # The library's drawing, datafiles and palettes; no drivers of its own
    # (the page brings its system and screen), no add-ons, no programs.
    emcmake cmake -S "$dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DSHARED=OFF -DWANT_MODULES=OFF -DWANT_X11=OFF -DWANT_OSS=OFF -DWANT_ALSA=OFF -DWANT_JACK=OFF \
        -DWANT_SGIAUDIO=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
        -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_TOOLS=OFF -DWANT_DOCS=OFF -DRT_LIBRARY=-lc >&2
    cmake --build "$work" -j "$jobs" >&2
    cmake --install "$work" >&2
    finish
fi

# GoogleTest from the sources that Debian's libgtest-dev ships.
gtest_ver=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
[ -n "$gtest_ver" ] && [ -d /usr/src/googletest ] || die "GoogleTest's sources are missing: install googletest"
gtest=googletest-${gtest_ver%%-*}
if ! built "$gtest"; then
    begin "$gtest"
    emcmake cmake -S /usr/src/googletest -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -Dgtest_disable_pthreads=ON -DBUILD_GMOCK=ON >&2
    cmake --build "$work" -j "$jobs" >&2
    cmake --install "$work" >&2
    finish
fi

echo "$wasm"
