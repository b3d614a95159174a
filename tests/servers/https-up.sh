#!/usr/bin/env bash
# Starts the scriptable HTTPS peer of fake_https.py for tests.
#   https-up.sh PEERS_DIR
# State in PEERS_DIR/https: ports.env (HTTPS, and HTTP for its plain listeners), routes/ (written by
# tests), requests/{scope}.jsonl. Its certificate comes from the test CA in PEERS_DIR/certs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peers=$(mkdir -p "${1:?usage: https-up.sh PEERS_DIR}" && cd "$1" && pwd)
. "$here/lib.sh"

"$here/https-down.sh" "$peers"
peers_lock
"$here/make-certs.sh" "$peers/certs"
D="$peers/https"
mkdir -p "$D/routes"
ports=($(/usr/bin/python3 "$here/pick-ports.py" 2))
port=${ports[0]}
printf 'HTTPS=%s\nHTTP=%s\n' "$port" "${ports[1]}" > "$D/ports.env"
/usr/bin/python3 "$here/fake_https.py" --state "$D" --certs "$peers/certs" --port "$port" --http-port "${ports[1]}" \
  < /dev/null > "$D/server.log" 2>&1 9>&- &
echo $! > "$D/server.pid"
if ! wait_port "$port"; then
  echo "https-up: the server did not start" >&2
  cat "$D/server.log" >&2
  "$here/https-down.sh" "$peers"
  exit 1
fi
echo "https peer up on $port"
