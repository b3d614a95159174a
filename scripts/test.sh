#!/usr/bin/env bash
# Installs what is missing, builds the library and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDEWELL_TEST_BUILD:-$top/build/test}
jobs=$(nproc)

# Every list: the build's and the program's, and the tests' servers, browser and tools.
"$top/scripts/install-deps.sh"

# Front-end and browser-test packages: one npm ci per lock file.
locks=$(find "$top" -name package-lock.json -not -path '*/node_modules/*' -not -path "$top/build/*")
if [ -n "$locks" ] && ! command -v npm >/dev/null; then
  echo "test: npm is missing; installing Debian's nodejs and npm"
  "$top/scripts/install-deps.sh" --packages nodejs npm
fi
while IFS= read -r lock; do
  [ -n "$lock" ] || continue
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done <<< "$locks"
# The page that the desktop program embeds.
"$top/scripts/build-web.sh"

# Line tables only (-g1): the sanitizers' reports still name file and line, and the build takes about
# half the time and memory that full debug information costs.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_TESTS=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
