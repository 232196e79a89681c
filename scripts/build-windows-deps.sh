#!/bin/sh
# Builds the libraries that the Windows show links, with mingw-w64, from
# Debian's own source packages: SDL2, libxmp, Allegro 4.4, and GoogleTest for
# the unit tests. Each goes into a folder of the cache named for its version,
# outside the work tree, and is built only when that folder is missing, so
# that a new version in this script builds afresh and nothing else does.
#
#   build-windows-deps.sh          builds what is missing
#   build-windows-deps.sh --print  prints the CMake arguments that find them
#
# All four are static libraries: show.exe then needs no DLL beside it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tasters/mingw
src=${XDG_CACHE_HOME:-$HOME/.cache}/tasters/src
toolchain=$top/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-6}

# Debian's versions: the upstream one names the cache folder.
sdl2_debian=2.26.5+dfsg-1
xmp_debian=4.5.0-2
allegro_debian=2:4.4.3.1-3
gtest_src=/usr/src/googletest

upstream() { echo "$1" | sed 's/^[0-9]*://; s/[-+][^-+]*$//; s/+dfsg.*//'; }
gtest_version() { dpkg-query -W -f='${Version}' googletest 2>/dev/null | sed 's/-[^-]*$//'; }

sdl2_prefix=$cache/sdl2-$(upstream $sdl2_debian)
xmp_prefix=$cache/libxmp-$(upstream $xmp_debian)
allegro_prefix=$cache/allegro-$(upstream $allegro_debian)
gtest_prefix=$cache/googletest-$(gtest_version)

if [ "${1:-}" = --print ]; then
    echo "-DCMAKE_TOOLCHAIN_FILE=$toolchain -DSHOW_HOST=windows" \
        "-DSHOW_MINGW_SDL2=$sdl2_prefix -DSHOW_MINGW_XMP=$xmp_prefix" \
        "-DSHOW_MINGW_ALLEGRO=$allegro_prefix -DSHOW_MINGW_GTEST=$gtest_prefix"
    exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake curl; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "--[ $tool is missing: run scripts/install-deps.sh windows" >&2
        exit 1
    fi
done

# A folder counts as built only once its stamp is written, last, and only by
# the compiler at hand: a build that was cut off, or one made by another
# mingw-w64, is done again.
compiler=$(x86_64-w64-mingw32-gcc-posix -dumpversion)
built() { [ "$(cat "$1/.built" 2>/dev/null)" = "mingw-w64 gcc $compiler" ]; }

mkdir -p "$cache"
# One build of the libraries at a time per machine.
exec 9>"$cache/.lock"
flock 9

# Each library is built in a scratch folder and moved into place whole.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake_build() {
    src=$1
    prefix=$2
    shift 2
    cmake -S "$src" -B "$scratch/build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$scratch/configure.log" 2>&1 ||
        { cat "$scratch/configure.log" >&2; exit 1; }
    cmake --build "$scratch/build" -j "$jobs" >"$scratch/build.log" 2>&1 ||
        { tail -n 60 "$scratch/build.log" >&2; exit 1; }
    cmake --install "$scratch/build" >/dev/null
    rm -rf "$scratch/build"
}

finish() {
    echo "mingw-w64 gcc $compiler" >"$1/.built"
    echo "    built $(basename "$1")"
}

if ! built "$sdl2_prefix"; then
    echo "    SDL2 $sdl2_debian for Windows (about two minutes)"
    rm -rf "$sdl2_prefix"
    dir=$(sh "$here/debian-source.sh" libsdl2 $sdl2_debian "$src")
    cmake_build "$dir" "$sdl2_prefix" \
        -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON
    finish "$sdl2_prefix"
fi

if ! built "$xmp_prefix"; then
    echo "    libxmp $xmp_debian for Windows"
    rm -rf "$xmp_prefix"
    dir=$(sh "$here/debian-source.sh" libxmp $xmp_debian "$src")
    # Its configure builds in the source folder, which the other targets
    # share: a copy of its own.
    cp -R "$dir" "$scratch/xmp"
    (
        cd "$scratch/xmp"
        ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
            --prefix="$xmp_prefix" --disable-shared --enable-static >"$scratch/configure.log" 2>&1 ||
            { cat "$scratch/configure.log" >&2; exit 1; }
        make -j "$jobs" >"$scratch/build.log" 2>&1 || { tail -n 60 "$scratch/build.log" >&2; exit 1; }
        make install >/dev/null
    )
    finish "$xmp_prefix"
fi

if ! built "$allegro_prefix"; then
    echo "    Allegro $allegro_debian for Windows"
    rm -rf "$allegro_prefix"
    dir=$(sh "$here/debian-source.sh" allegro4.4 $allegro_debian "$src")
    cmake_build "$dir" "$allegro_prefix" -DSHARED=OFF \
        -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
        -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_TOOLS=OFF -DWANT_DOCS=OFF
    finish "$allegro_prefix"
fi

if ! built "$gtest_prefix"; then
    if ! [ -f "$gtest_src/CMakeLists.txt" ]; then
        echo "--[ $gtest_src is missing: install googletest" >&2
        exit 1
    fi
    echo "    GoogleTest $(gtest_version) for Windows"
    rm -rf "$gtest_prefix"
    cmake_build "$gtest_src" "$gtest_prefix" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    finish "$gtest_prefix"
fi
