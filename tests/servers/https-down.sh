#!/usr/bin/env bash
# Stops what https-up.sh started for PEERS_DIR and removes its state. Safe to run twice.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peers=${1:?usage: https-down.sh PEERS_DIR}
. "$here/lib.sh"
D="$peers/https"
[ -f "$D/server.pid" ] && stop_pid "$(cat "$D/server.pid")"
rm -rf "$D"
