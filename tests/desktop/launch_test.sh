#!/usr/bin/env bash
# The tidewell program as a user starts it: its version, a data folder it cannot create, and a
# second launch while the first one runs, on the same D-Bus session and on another one. Run
# inside run-in-session.sh.
set -uo pipefail
bin=$1
work=$(mktemp -d)
first=
damaged=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  [ -n "$damaged" ] && kill "$damaged" 2>/dev/null && wait "$damaged" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
wait_for() {  # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

[ "$("$bin" --version)" = "0.2.3" ] || fail "--version printed $("$bin" --version)"

# A regular file where the data home's folder should be: start-up stops at the set-up step.
touch "$work/file"
XDG_DATA_HOME="$work/file/data" timeout 60 "$bin" >"$work/unwritable.out" 2>"$work/unwritable.err"
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "unwritable data folder: exit status $status"
grep -qxF "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)" \
  "$work/unwritable.err" || fail "unwritable data folder: fatal text missing"

# A mail.db that is no database: the program keeps its window open and says so there (and on
# standard error), and leaves the file as it was.
store="$work/damaged/com.ostravine.tidewell/mail.db"
mkdir -p "$(dirname "$store")"
head -c 8192 /dev/zero | tr '\0' 'Z' >"$store"
sum=$(sha256sum <"$store")
XDG_DATA_HOME="$work/damaged" TIDEWELL_LOG="tidewell=info" "$bin" >"$work/damaged.out" 2>"$work/damaged.err" &
damaged=$!
wait_for "$work/damaged.out" "Window main created" 60 || fail "damaged store: no window"
wait_for "$work/damaged.err" "Tidewell could not open the file that holds your accounts and mail: it does not begin as a database file does" 30 \
  || fail "damaged store: no reason given"
sleep 1
kill -0 "$damaged" 2>/dev/null || fail "damaged store: the program ended"
kill "$damaged" && wait "$damaged" 2>/dev/null
damaged=
[ "$(sha256sum <"$store")" = "$sum" ] || fail "damaged store: the file was changed"

# A second launch hands over to the first, which brings its window forward; it opens nothing.
export XDG_DATA_HOME="$work/data" TIDEWELL_LOG="tidewell=info,tidewell_core=info"
"$bin" >"$work/first.out" 2>"$work/first.err" &
first=$!
wait_for "$work/first.out" "Window main created" 60 || fail "first launch opened no window"
wait_for "$work/first.out" "Search index rebuilt" 60 || fail "first launch did not rebuild the index"
timeout 30 "$bin" "mailto:someone@example.com" >"$work/second.out" 2>"$work/second.err"
status=$?
[ "$status" -eq 0 ] || fail "second launch: exit status $status"
wait_for "$work/first.out" "A second launch brought the window forward" 10 || fail "first window not raised"
grep -qF "Window main created" "$work/second.out" && fail "second launch opened a window"
# A launch on another D-Bus session (a second login of the same user) cannot hand over to the
# first: it must leave the data folder the first one uses alone, and say why.
timeout 30 dbus-run-session -- "$bin" >"$work/other-session.out" 2>"$work/other-session.err"
status=$?
[ "$status" -eq 1 ] || fail "launch on another session: exit status $status"
grep -qxF "Failed to setup app: error encountered during setup hook: Tidewell is already running with this data folder: $work/data/com.ostravine.tidewell" \
  "$work/other-session.err" || fail "launch on another session: fatal text missing"
kill -0 "$first" 2>/dev/null || fail "first instance ended"
[ "$(stat -c %a "$work/data/com.ostravine.tidewell")" = 700 ] || fail "data folder mode"
[ "$(stat -c %a "$work/data/com.ostravine.tidewell/mail.db")" = 600 ] || fail "mail.db mode"
echo "launch checks passed"
