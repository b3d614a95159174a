#!/usr/bin/env bash
# Runs a command with python3-dbusmock's notification daemon on the session bus (call it inside
# run-in-session.sh, which gives the command a private bus). The daemon records every Notify
# call; tests read them back through its org.freedesktop.DBus.Mock interface.
set -euo pipefail
/usr/bin/python3 -m dbusmock --template notification_daemon > /dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
"$@"
