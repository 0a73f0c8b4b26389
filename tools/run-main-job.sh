#!/bin/bash
# The main job: builds Wexo.dll, lays out a sample broken installation in a
# fresh Wine prefix, starts the service through Wine's svchost with
# `net start`, and shows the trace and what the repair changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${WEXO_BUILD:-$ROOT/build}"
bash "$ROOT/tools/build.sh" "$BUILD" >/dev/null

export WINEPREFIX="$BUILD/mainjob-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
echo "== creating a 32-bit Wine prefix"
WINEARCH=win32 wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

echo "== laying out the sample broken installation"
bash "$ROOT/tools/sample-install.sh" "$WINEPREFIX" "$BUILD"
# svchost reads its service registration when the wineserver starts.
wineserver -k; wineserver -w
wineserver -p </dev/null >/dev/null 2>&1

C="$WINEPREFIX/drive_c"
PROGRAM="$C/Program Files/Talvo/Orvane3.0/Orvane/3.0.0.3971"
echo "== staged files before the repair"
(cd "$PROGRAM" && find . -type f | sort | sed 's/^/   /')

# The user's shell, started in the background before the service.
wine 'C:\users\Public\shell\explorer.exe' </dev/null >/dev/null 2>&1 &
TRACE="$BUILD/mainjob-trace.txt"
wine "$BUILD/bin/DebugListener.exe" 30 </dev/null >"$TRACE" 2>&1 &
LISTENER=$!
sleep 2

echo "== wine net start WexoRepair"
echo "   (ServiceMain reports no service status, so net start answers with a"
echo "   timeout after about 10 s; the repair has run by then)"
wine net start WexoRepair 2>&1 | tr -d '\r' | sed 's/^/   /' || true
sleep 2
kill $LISTENER 2>/dev/null || true
wait $LISTENER 2>/dev/null || true

echo "== trace of the service (DBWIN listener)"
grep -v '^listening' "$TRACE" | tr -d '\r' | sed 's/^\[[0-9]*\] /   /'
echo "== main installation record after the repair"
wine reg query 'HKLM\Software\Talvo\Orvane' 2>/dev/null | tr -d '\r' | grep REG_ | sed 's/^ */   /'
echo "== program directory after the repair"
(cd "$PROGRAM" && find . -type f ! -name '*.txt' | sort | sed 's/^/   /')
echo "== tray program started in the user's session (its own record)"
if [ -f "$PROGRAM/OrvaneTray.exe.started.txt" ]; then
    sed 's/^/   /' "$PROGRAM/OrvaneTray.exe.started.txt"
else
    echo "   (not started)"
fi
for log in "$PROGRAM/QLLogicUtils.calls.txt" "$C"/{ProgramData,users/Public}/Talvo/Orvane/3.0.0.3971/QLVXZipRpt.calls.txt; do
    [ -f "$log" ] || continue
    echo "== received by $(basename "${log%.calls.txt}").dll"
    sed 's/^/   /' "$log"
done
