#!/usr/bin/env bash
# Installs what is missing, builds Tidewell (Release) with its page and starts it. Extra
# arguments go to tidewell.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDEWELL_RUN_BUILD:-$top/build/release}

"$top/scripts/install-deps.sh"
"$top/scripts/build-web.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF -DTIDEWELL_DESKTOP=ON
cmake --build "$build" --target tidewell
exec "$build/desktop/tidewell" "$@"
