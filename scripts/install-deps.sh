#!/bin/sh
# Installs the Debian packages that the show, its tools and its tests need.
# Does nothing when they are all present; runs apt-get as root or through sudo.
set -eu

packages="
build-essential cmake pkg-config
liballegro4-dev
libxmp-dev
libsdl2-dev libpulse-dev libasound2-dev
libx11-dev libxcb1-dev libxrandr-dev libxtst-dev
libfreetype-dev zlib1g-dev fonts-dejavu-core
libgtest-dev
xvfb xauth x11-utils xdotool imagemagick
clang clang-format libclang-rt-14-dev valgrind git
libtiff-dev
pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus libasound2-plugins alsa-utils
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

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
$sudo apt-get install -y -q --no-install-recommends $missing
