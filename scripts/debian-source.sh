#!/bin/sh
# debian-source.sh PACKAGE VERSION DEST
#
# Unpacks the upstream tarball of Debian's source package PACKAGE at VERSION
# (a full Debian version, e.g. 4.5.0-2) into DEST, the tarball's top folder
# stripped. The cross builds need nothing but the upstream sources, and some
# Debian patch tarballs are no longer in the archive, so only the .orig
# tarball is fetched; its SHA-256 is the one in the archive's signed Sources
# index, which apt checked, and a download that does not match is refused.
#
# Where the machine has no deb-src lines yet, a sources file of this script's
# own is written beside the machine's entries (same URIs, suites, components
# and keyring, Types: deb-src) and the index updated; needs root or sudo.
set -eu

package=$1
version=$2
dest=$3

own_sources=/etc/apt/sources.list.d/tasters-deb-src.sources

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    sudo="none"
fi

as_root() {
    if [ "$sudo" = none ]; then
        echo "--[ $package's sources need deb-src lines; neither root nor sudo is available" >&2
        exit 1
    fi
    $sudo "$@"
}

# apt's lists lock is shared with every other apt-get on the machine.
apt_update() {
    tries=0
    until as_root apt-get -q -o DPkg::Lock::Timeout=900 update >/dev/null; do
        tries=$((tries + 1))
        [ $tries -ge 30 ] && return 1
        sleep 10
    done
}

source_uris() {
    apt-get source --print-uris --only-source "$package=$version" 2>/dev/null | grep "^'" || true
}

write_own_sources() {
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$own_sources" ] && continue
        [ -f "$f" ] || continue
        # Deb822 stanzas: keep those that list binary packages, as source ones.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
                 gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
                 sub(/^\n/, "")
                 print
             }' "$f" >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$tmp.list"
    fi
    as_root install -m 644 "$tmp" "$own_sources"
    if [ -s "$tmp.list" ]; then
        as_root install -m 644 "$tmp.list" "${own_sources%.sources}.list"
    fi
    rm -f "$tmp" "$tmp.list"
}

uris=$(source_uris)
if [ -z "$uris" ]; then
    # Another script may have written deb-src lines already; then the index
    # only needs updating.
    if ! grep -qs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/*; then
        write_own_sources
    fi
    apt_update
    uris=$(source_uris)
fi
if [ -z "$uris" ]; then
    echo "--[ Debian's sources have no $package $version" >&2
    exit 1
fi

# Lines read: 'URI' NAME SIZE SHA256:HEX
orig=$(echo "$uris" | grep "\.orig\.tar\." | grep -v "\.asc'" | head -n 1)
if [ -z "$orig" ]; then
    echo "--[ $package $version has no upstream tarball in Debian's sources" >&2
    exit 1
fi
uri=$(echo "$orig" | awk '{ print $1 }' | tr -d "'")
name=$(echo "$orig" | awk '{ print $2 }')
sum=$(echo "$orig" | awk '{ print $4 }' | sed 's/^SHA256://')
case $sum in
*[!0-9a-f]* | "")
    echo "--[ no SHA-256 for $name in Debian's sources" >&2
    exit 1
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
curl -fsSL --retry 3 -o "$work/$name" "$uri"
echo "$sum  $work/$name" | sha256sum -c --quiet - || {
    echo "--[ $name does not match the checksum in Debian's sources" >&2
    exit 1
}
rm -rf "$dest"
mkdir -p "$dest"
tar -xf "$work/$name" -C "$dest" --strip-components=1
