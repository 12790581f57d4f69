#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and ASan + UBSan,
# and runs the whole suite: unit, widget and end-to-end; then cross-builds
# the Windows edition and runs its tests under Wine
# (SCNFERRY_SKIP_WINDOWS=1 leaves that out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-test"
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSCNFERRY_WERROR=ON -DSCNFERRY_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure --timeout 600 "$@")
if [ "${SCNFERRY_SKIP_WINDOWS:-0}" != 1 ]; then
  "$top/scripts/test-windows.sh"
fi
