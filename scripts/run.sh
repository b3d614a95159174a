#!/usr/bin/env bash
# Installs what building and running Tidewell needs and is missing (scripts/deps/core.txt and
# desktop.txt; none of the tests' servers or tools), builds the page when it changed and a Release
# build of the program, and starts it. Extra arguments go to tidewell.
set -euo pipefail
case $0 in */*) top=${0%/*}/.. ;; *) top=.. ;; esac
[[ $top = /* ]] || top=$PWD/$top
top=${top%/scripts/..}
build=${TIDEWELL_RUN_BUILD:-$top/build/release}

"$top/scripts/install-deps.sh" core desktop
"$top/scripts/build-web.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF -DTIDEWELL_DESKTOP=ON
fi
# Ninja runs CMake again by itself when a CMakeLists.txt changed or a source was added; asked
# directly, it spares the start of a CMake process on every start.
if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null; then
  ninja -C "$build" tidewell
else
  cmake --build "$build" --target tidewell
fi
exec "$build/desktop/tidewell" "$@"
