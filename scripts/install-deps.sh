#!/bin/sh
# Installs the Debian packages that the show, its tools and its tests need, by
# group:
#
#   sh scripts/install-deps.sh run          # what building and running the show need
#   sh scripts/install-deps.sh test bench   # several groups at once
#   sh scripts/install-deps.sh              # every group
#
# Does nothing, and prints nothing, when they are all present; runs apt-get
# as root or through sudo. A group that needs another names it in its
# "includes" line, so `test` brings `run` with it.
# The groups below are read by name (eval), which shellcheck cannot follow.
# shellcheck disable=SC2034,SC2154
set -eu

# --- the groups --------------------------------------------------------------

# Building the show and running it: the compiler, the libraries it links, and
# what the build-time tools (pictures, music) use.
group_run="
build-essential cmake pkg-config
liballegro4-dev
libxmp-dev
libsdl2-dev libpulse-dev libasound2-dev libpipewire-0.3-dev
libx11-dev libxcb1-dev libxrandr-dev libwayland-dev
libfreetype-dev zlib1g-dev fonts-dejavu-core
"
includes_run=""

# The video recorder (make video): FFmpeg's libraries.
group_video="
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
"
includes_video="run"

# Installing (make install): the icon is made from the title picture.
group_install="
imagemagick
"
includes_install="run"

# Debian packaging (make package) and the package's checks.
group_package="
dpkg-dev fakeroot lintian appstream desktop-file-utils
"
includes_package="install"

# The Windows build (mingw-w64; the libraries are built from Debian's sources,
# GoogleTest from its source package) and its tests under Wine.
group_windows="
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
googletest
"
includes_windows="run"

# The browser build (emscripten, GoogleTest's sources built with it) and its
# tests under node and in headless Chromium (npm brings playwright-core).
# Some builds of nodejs bring their own npm and conflict with Debian's: the
# package is asked for only where no npm is there.
web_npm=npm
command -v npm >/dev/null 2>&1 && web_npm=""
group_web="
emscripten nodejs $web_npm googletest chromium
"
includes_web=""

# Every test (make test): X and Wayland servers of their own, real sound
# servers, the tools that drive and capture the show, the style check, the
# sanitizers' and valgrind's runs, and the other builds' tests.
group_test="
libgtest-dev libxtst-dev
xvfb xauth x11-utils xdotool imagemagick
weston libdecor-0-plugin-1-cairo xwayland
clang clang-format libclang-rt-14-dev valgrind git
pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus libasound2-plugins alsa-utils
ffmpeg
"
includes_test="run video package windows web"

# The benchmarks (make bench): what the tests need, the LZW decoder the
# unpacker is compared with, and the command-line module player whose CPU the
# show's is compared with.
group_bench="
libtiff-dev
xmp
"
includes_bench="test"

all_groups="run video install package windows web test bench"

# --- which packages ----------------------------------------------------------

seen=""
packages=""
add_group() {
    case " $seen " in *" $1 "*) return ;; esac
    seen="$seen $1"
    case " $all_groups " in
    *" $1 "*) ;;
    *)
        echo "--[ install-deps: no group '$1' (groups: $all_groups)" >&2
        exit 2
        ;;
    esac
    eval "inc=\$includes_$1"
    for g in $inc; do add_group "$g"; done
    eval "packages=\"\$packages \$group_$1\""
}

# shellcheck disable=SC2086
[ $# -eq 0 ] && set -- $all_groups
for g in "$@"; do add_group "$g"; done

# One query for all of them: the installed ones print "name ok", the rest
# nothing (or an error for a name dpkg has never seen).
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $packages 2>/dev/null |
    awk '$2 ~ /^.i/ { print $1 }') || true
missing=""
for p in $packages; do
    case " $missing " in *" $p "*) continue ;; esac
    if ! printf '%s\n' "$installed" | grep -qx "$p"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

# --- installing them ---------------------------------------------------------

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "--[ These packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=900 $missing
