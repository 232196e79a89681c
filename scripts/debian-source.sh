#!/bin/sh
# debian-source.sh PACKAGE VERSION CACHE
#
# Fetches the Debian source package PACKAGE at the Debian version VERSION
# (e.g. libxmp 4.5.0-2) and unpacks its upstream tarball into
# CACHE/PACKAGE-VERSION, then prints that folder. Does nothing but print it
# when it is already there. The cross builds (mingw, emscripten) build from
# these: Debian ships no such builds of the libraries, but its sources build
# for both, and apt checks what it downloads against the archive's signed
# index.
#
# Only the upstream tarball is unpacked: a cross build needs none of Debian's
# packaging, and some packages' Debian tarballs are gone from the archive.
# deb-src lines are added when apt has none, in a file of this script's own
# (a copy of the machine's entries with Types: deb-src).
set -eu

[ $# -eq 3 ] || { echo "usage: $0 PACKAGE VERSION CACHE" >&2; exit 2; }
package=$1
version=$2
cache=$3
# An epoch ("2:") stays out of the folder's name: a colon breaks search paths.
dest=$cache/$package-${version#*:}

if [ -f "$dest/.unpacked" ]; then
    echo "$dest"
    exit 0
fi

# Two builds on one machine (say, for two targets) may ask at once: one
# fetches, the other waits and then finds the folder.
mkdir -p "$cache"
exec 9>"$cache/.lock-$package"
flock 9
if [ -f "$dest/.unpacked" ]; then
    echo "$dest"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    sudo="none"
fi

say() { echo "$*" >&2; }
die() { echo "--[ $*" >&2; exit 1; }

# apt-cache showsrc prints the record even when it has to fall back on
# another version: ask for the one we want.
have_source() {
    apt-cache showsrc --only-source "$package" 2>/dev/null | grep -Fqx "Version: $version"
}

add_deb_src() {
    list=/etc/apt/sources.list.d/show-deb-src.sources
    [ "$sudo" = none ] && die "apt has no deb-src lines for $package and neither root nor sudo is available to add them"
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$list" ] || continue
        # Each stanza that offers binary packages is copied as a source stanza.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/deb-src/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$tmp.list"
    fi
    [ -s "$tmp" ] || [ -s "$tmp.list" 2>/dev/null ] || die "no apt sources to copy deb-src lines from"
    say "Adding deb-src lines to apt ($list)"
    if [ -s "$tmp" ]; then
        $sudo install -m 644 "$tmp" "$list"
    else
        $sudo install -m 644 "$tmp.list" "${list%.sources}.list"
    fi
    rm -f "$tmp" "$tmp.list"
}

update_apt() {
    # Several builds may share the machine: wait out another apt's lock.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        if $sudo apt-get update -q -o DPkg::Lock::Timeout=300 >&2; then
            return 0
        fi
        sleep 10
    done
    die "apt-get update failed"
}

if ! have_source; then
    [ "$sudo" = none ] && die "apt knows no source package $package $version and neither root nor sudo is available to update it"
    apt-cache showsrc "$package" >/dev/null 2>&1 || add_deb_src
    update_apt
    have_source || die "the Debian archive has no source package $package $version"
fi

# The record of this version: its upstream tarball's name and checksum.
record=$(apt-cache showsrc --only-source "$package" |
    awk -v v="$version" 'BEGIN { RS = "" } index($0 "\n", "\nVersion: " v "\n") { print; exit }')
orig=$(printf '%s\n' "$record" |
    awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.orig\.tar\./ { print $3 }')
sum=$(printf '%s\n' "$record" |
    awk -v f="$orig" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 == f { print $1 }')
[ -n "$orig" ] && [ -n "$sum" ] || die "no upstream tarball listed for $package $version"

mkdir -p "$cache/downloads"
downloads=$cache/downloads
if ! echo "$sum  $downloads/$orig" | sha256sum -c --status 2>/dev/null; then
    say "Fetching the Debian source of $package $version"
    # apt fetches every file of the package and may fail on one we do not
    # need (a Debian tarball gone from the archive): what counts is the
    # upstream tarball, checked below against the signed index.
    (cd "$downloads" && apt-get source -q --download-only "$package=$version" >&2) || true
    echo "$sum  $downloads/$orig" | sha256sum -c --status ||
        die "could not fetch $orig (or its checksum is wrong)"
fi

# Unpacked beside the final folder and moved into place, so that a build
# stopped half-way never leaves a folder that looks complete.
work=$(mktemp -d "$cache/.unpack-$package.XXXXXX")
tar -xf "$downloads/$orig" -C "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1)
[ "$(printf '%s\n' "$top" | wc -l)" -eq 1 ] && [ -d "$top" ] || die "unexpected layout of $orig"
touch "$top/.unpacked"
rm -rf "$dest"
mv "$top" "$dest"
rmdir "$work"
echo "$dest"
