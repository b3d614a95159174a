#!/usr/bin/env bash
# Plays the window and Chromium IMAP journeys ROUNDS times each (5 by default), side by side as
# `ctest -j2` runs them, while busy loops keep every processor this script may use at full load.
# The journeys wait for what they check, never for a set time, so they must pass all the same.
# Not part of the suite: run it by hand from the build folder (after the targets are built).
#   cd build/test && bash ../../tests/journeys/under_load.sh [ROUNDS]
# Each round's ctest output is kept in under-load/round-N.log; the last line gives the counts.
set -uo pipefail
rounds=${1:-5}
logs=$PWD/under-load
mkdir -p "$logs"

# One busy loop per usable processor, each ending on its own after an hour at most, so that a
# killed script leaves nothing spinning for long.
busy=()
cpus=$(nproc)
for _ in $(seq "$cpus"); do
  timeout 3600 sh -c 'while :; do :; done' &
  busy+=($!)
done
stop_busy() { kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; }
trap stop_busy EXIT
echo "under load: $cpus busy loops; $rounds rounds"

passed=0
failed=0
for round in $(seq "$rounds"); do
  ctest -j2 -R '^journey_(window|chromium)_imap$' --output-on-failure > "$logs/round-$round.log" 2>&1
  for name in journey_window_imap journey_chromium_imap; do
    if grep -Eq "Test +#[0-9]+: $name \.+ +Passed" "$logs/round-$round.log"; then
      passed=$((passed + 1))
      echo "round $round: $name passed"
    else
      failed=$((failed + 1))
      echo "round $round: $name FAILED (see $logs/round-$round.log)"
    fi
  done
done
echo "under load: $passed passed, $failed failed of $((passed + failed)) journey runs"
[ "$failed" = 0 ]
