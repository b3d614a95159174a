#!/usr/bin/env bash
# Stops what mail-up.sh started for PEERS_DIR and removes its state folder. Safe to run twice.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peers=${1:?usage: mail-down.sh PEERS_DIR}
. "$here/lib.sh"

link="$peers/mail"
[ -L "$link" ] || exit 0
D=$(readlink "$link")
if [ -d "$D" ]; then
  [ -f "$D/smtp.pid" ] && stop_pid "$(cat "$D/smtp.pid")"
  [ -f "$D/run/master.pid" ] && stop_master "$(cat "$D/run/master.pid")"
  case "$D" in /tmp/tidewell-mail.*) rm -rf "$D" ;; esac
fi
rm -f "$link"
