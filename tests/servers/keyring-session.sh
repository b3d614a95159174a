#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (the Secret
# Service), in a throw-away home folder, and stops both afterwards. The command's exit status is
# the script's.
#   keyring-session.sh COMMAND [ARGS...]
# The command sees TIDEWELL_KEYRING_SESSION=1.
set -uo pipefail
if [ -z "${TIDEWELL_KEYRING_SESSION:-}" ]; then
  exec env TIDEWELL_KEYRING_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

home=$(mktemp -d /tmp/tidewell-keyring.XXXXXX)
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && stop_pid "$daemon_pid"
  rm -rf "$home"
}
trap cleanup EXIT

# Creates the login keyring with this password and leaves it unlocked.
if ! eval "$(printf 'tidewell-test' | gnome-keyring-daemon --unlock --components=secrets)"; then
  echo "keyring-session: gnome-keyring-daemon did not start" >&2
  exit 1
fi
# The daemon claims its bus name a moment after the unlock returns; wait for it (up to 15 s).
for _ in $(seq 150); do
  daemon_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ { print $2 }')
  [ -n "$daemon_pid" ] && break
  sleep 0.1
done
if [ -z "$daemon_pid" ]; then
  echo "keyring-session: the Secret Service is not on the bus" >&2
  exit 1
fi

"$@"
