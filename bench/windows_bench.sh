#!/usr/bin/env bash
# The Windows edition's start-up and typing figures under Wine; with
# --write-doc they go into docs/BENCHMARKS.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SCNFERRY_WINDOWS_BUILD:-$top/build-windows}"
"$top/scripts/build-windows.sh" --target ScnFerry --target wintest
source "$top/scripts/wine-session.sh"
python3 "$top/bench/windows_bench.py" --exe "$build/ScnFerry.exe" --tool "$build/wintest.exe" "$@"
