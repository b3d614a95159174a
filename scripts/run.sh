#!/usr/bin/env bash
# Installs what building and running Tidewell needs and is missing (scripts/deps/core.txt and
# desktop.txt; none of the tests' servers or tools), builds the page when it changed and a Release
# build of the program, and starts it. Extra arguments go to tidewell.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDEWELL_RUN_BUILD:-$top/build/release}

"$top/scripts/install-deps.sh" core desktop
"$top/scripts/build-web.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF -DTIDEWELL_DESKTOP=ON
fi
# Ninja runs CMake again by itself when a CMakeLists.txt changed.
cmake --build "$build" --target tidewell
exec "$build/desktop/tidewell" "$@"
