#!/usr/bin/env bash
# Cross-builds the Windows edition: build-windows/ScnFerry.exe, one file with
# no DLL beside it. Extra arguments go to the build step (e.g. --target X).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SCNFERRY_WINDOWS_BUILD:-$top/build-windows}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${SCNFERRY_WINDOWS_CONFIG:-Release}" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DSCNFERRY_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 "$@"
