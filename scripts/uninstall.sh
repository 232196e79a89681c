#!/bin/sh
# scripts/uninstall.sh BUILD PREFIX: removes what `make install` put under
# PREFIX. The list comes from the build's own install rules (installed once
# more into a scratch folder), so it is the same list that was installed.
set -eu
build=$1
prefix=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$scratch$prefix" && find . ! -type d) | while read -r f; do
    rm -f "$prefix/${f#./}"
done
# The show's own folder; the shared ones (bin, share/...) stay.
rmdir "$prefix/lib/tasters" 2>/dev/null || true
