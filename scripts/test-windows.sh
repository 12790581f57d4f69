#!/usr/bin/env bash
# Cross-builds the Windows edition with its tests and runs them under Wine:
# the core's and the edition's unit tests, and the end-to-end cases on a
# virtual X display with a pty as the COM port. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SCNFERRY_WINDOWS_BUILD:-$top/build-windows}"
"$top/scripts/build-windows.sh"

export WINEPREFIX="${SCNFERRY_WINEPREFIX:-$build/wine-prefix}"
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install Mono or Gecko
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64

run_dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# A display of our own; Xvfb names it once it is listening.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run_dir/display" >/dev/null 2>"$run_dir/xvfb.log" </dev/null &
xvfb_pid=$!
for _ in $(seq 1 500); do
  [ -s "$run_dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$run_dir/xvfb.log" >&2; exit 1; }
  sleep 0.02
done
[ -s "$run_dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$run_dir/display")"

# The prefix is made once (about ten seconds) and kept beside the build.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 180 wineboot -i >"$run_dir/wineboot.log" 2>&1 || { cat "$run_dir/wineboot.log" >&2; exit 1; }
  timeout 120 wineserver -w
fi
# One server for the whole run, started before any test: each Wine start is
# then cheaper, and no server started by a test inherits the pipe CTest reads
# that test's output from (it would keep the test waiting until it exits).
timeout 60 wineserver -p >/dev/null 2>&1 </dev/null
# Wine's own services (services.exe, winedevice.exe, explorer.exe) start with
# the first program and live on with the server; started by a test, they
# would hold its output pipe open. Start them here, writing to a file.
timeout 120 wine cmd.exe /c exit >"$run_dir/warmup.log" 2>&1 </dev/null ||
  { echo "Wine did not start in $WINEPREFIX:" >&2; cat "$run_dir/warmup.log" >&2; exit 1; }

cd "$build"
ctest --output-on-failure --timeout 300 "$@"
