# SPDX-License-Identifier: MIT
# Sourced by the scripts that run the Windows edition under Wine: a virtual
# X display of its own, the Wine prefix (made once, about ten seconds, kept
# beside the build) and one Wine server for the whole run. Everything is
# stopped again when the sourcing script exits.
# Needs: $build (the Windows build directory).

export WINEPREFIX="${SCNFERRY_WINEPREFIX:-$build/wine-prefix}"
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install Mono or Gecko
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64

wine_run_dir=$(mktemp -d)
wine_xvfb_pid=""
wine_session_end() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  [ -n "$wine_xvfb_pid" ] && kill "$wine_xvfb_pid" 2>/dev/null || true
  rm -rf "$wine_run_dir"
}
trap wine_session_end EXIT

# Xvfb names its display once it is listening.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_run_dir/display" >/dev/null \
  2>"$wine_run_dir/xvfb.log" </dev/null &
wine_xvfb_pid=$!
for _ in $(seq 1 500); do
  [ -s "$wine_run_dir/display" ] && break
  kill -0 "$wine_xvfb_pid" 2>/dev/null || { cat "$wine_run_dir/xvfb.log" >&2; exit 1; }
  sleep 0.02
done
[ -s "$wine_run_dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$wine_run_dir/display")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 180 wineboot -i >"$wine_run_dir/wineboot.log" 2>&1 </dev/null ||
    { cat "$wine_run_dir/wineboot.log" >&2; exit 1; }
  timeout 120 wineserver -w
fi
# One server for the whole run, started before any test: each Wine start is
# then cheaper, and no server started by a test inherits the pipe CTest reads
# that test's output from (it would keep the test waiting until it exits).
timeout 60 wineserver -p >/dev/null 2>&1 </dev/null
# Wine's own services (services.exe, winedevice.exe, explorer.exe) start with
# the first program and live on with the server; started by a test, they
# would hold its output pipe open. Start them here, writing to a file.
timeout 120 wine cmd.exe /c exit >"$wine_run_dir/warmup.log" 2>&1 </dev/null ||
  { echo "Wine did not start in $WINEPREFIX:" >&2; cat "$wine_run_dir/warmup.log" >&2; exit 1; }
