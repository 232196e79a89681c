#!/usr/bin/env bash
# scripts/make-deb.sh BUILD VERSION CONTROL_IN [OUT]: the Debian package of
# the show, built from what BUILD installs, into OUT (BUILD/package/). Its
# dependencies are the packages of the shared libraries the two programs
# link, as dpkg-shlibdeps finds them. `make package` runs it.
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
control_in=$3
out=${4:-$build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$out/root
work=$out/work

rm -rf "$root" "$work"
rm -f "$out"/tasters_*.deb
mkdir -p "$root" "$work/debian"

# Files and folders as the package wants them, whatever the umask was.
umask 022
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
DESTDIR=$root cmake --install "$build" --prefix /usr --component debian >/dev/null
# Stripped as dh_strip would (the show came stripped, its datafile after it).
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/tasters"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/tasters" "$root/usr/lib/tasters/show"

# dpkg-shlibdeps reads the package's name from a debian/control.
printf 'Source: tasters\n\nPackage: tasters\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" &&
    dpkg-shlibdeps -O "-e$root/usr/bin/tasters" "-e$root/usr/lib/tasters/show" 2>"$work/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p') || {
    cat "$work/shlibdeps.log" >&2
    echo "--[ dpkg-shlibdeps failed" >&2
    exit 1
}
[ -n "$depends" ] || {
    echo "--[ dpkg-shlibdeps found no libraries" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
mkdir -p "$root/DEBIAN"
sed -e "s/@TASTERS_VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$control_in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/tasters_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
