#!/usr/bin/env bash
# The core must build with the standard library alone: no Qt include path,
# no platform header. Each source is compiled on its own, as the Windows
# cross-build compiles it.
set -euo pipefail
cxx=$1 src=$2
status=0
if grep -n -E '#include\s*[<"](Q|X11/|wayland|xkbcommon|linux/|sys/|windows\.h|platform/|startup/|capture/|window/)' "$src"/core/*; then
  echo "the core includes a Qt, platform or edition header (above)" >&2
  status=1
fi
for f in "$src"/core/*.cpp; do
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$src" "$f" || status=1
done
exit $status
