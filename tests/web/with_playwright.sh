#!/bin/sh
# with_playwright.sh SCRIPT PAGE_DIR ARGS...
#
# Runs a node SCRIPT that drives the show's page (the end-to-end test, the
# benchmark) with playwright-core, which npm installs once per lock file into
# a cache folder, checked against the lock's hashes, without running any
# install script; it downloads no browser: the script drives Debian's
# chromium. Exit 77 (SKIP) where the browser or the package cannot be had.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
command -v chromium >/dev/null 2>&1 || skip "Debian's chromium is missing (scripts/install-deps.sh web)"
command -v ffmpeg >/dev/null 2>&1 || skip "ffmpeg is missing (it reads the recorder's frames)"
[ -f "$2/index.html" ] || { echo "--[ no page in $2 (make web)"; exit 1; }
key=$(sha256sum "$here/package-lock.json" | cut -c1-16)
modules=${XDG_CACHE_HOME:-$HOME/.cache}/tasters/npm/$key
if [ ! -f "$modules/.installed" ]; then
    rm -rf "$modules"
    mkdir -p "$modules"
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    (cd "$modules" && npm ci --no-audit --no-fund --ignore-scripts >&2) ||
        skip "npm could not install playwright-core from the registry"
    touch "$modules/.installed"
fi
NODE_PATH=$modules/node_modules exec node "$@"
