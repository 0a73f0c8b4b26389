#!/bin/bash
# Creates a private Wine prefix and keeps its wineserver running for the tests
# (setup), or stops that wineserver (cleanup).
#   wine-prefix.sh setup|cleanup PREFIX win32|win64
set -eu
action=$1 prefix=$2 arch=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
setup)
    if [ ! -f "$prefix/system.reg" ]; then
        rm -rf "$prefix"
        WINEARCH="$arch" wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be running already
    # Start the prefix's system processes now, away from the test runner's
    # pipes: they live as long as the wineserver, and a pipe they inherit
    # would keep CTest waiting.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    ;;
cleanup)
    wineserver -k 2>/dev/null || true
    ;;
esac
