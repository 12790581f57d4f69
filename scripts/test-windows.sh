#!/usr/bin/env bash
# Cross-builds the Windows edition with its tests and runs them under Wine:
# the core's and the edition's unit tests, and the end-to-end cases on a
# virtual X display with a pty as the COM port. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SCNFERRY_WINDOWS_BUILD:-$top/build-windows}"
"$top/scripts/build-windows.sh"
source "$top/scripts/wine-session.sh"
cd "$build"
ctest --output-on-failure --timeout 300 "$@"
