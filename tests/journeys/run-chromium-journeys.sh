#!/usr/bin/env bash
# Plays journeys in headless Chromium through the loopback test host, one after another over the
# same fresh data folder, inside a private D-Bus session with an unlocked keyring (where the
# program keeps an account's password). With the mail peers running (TIDEWELL_PEERS_DIR), a
# fresh mailbox user gets the journeys' mail first, the test CA is trusted next to the system's
# roots, and the journeys read the peers' ports and the user from `journeyParams`, as in the
# window run. Screenshots land in journey-shots/chromium/<journey>/ under the working directory.
# Afterwards: no password in the host's data folder, the browser's profile or the host's log;
# mail.db passes its integrity check.
#   run-chromium-journeys.sh TIDEWELL_TEST_HOST JOURNEY.js [JOURNEY.js ...]
set -euo pipefail
host=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TIDEWELL_KEYRING_SESSION:-}" ]; then
  exec bash "$here/../servers/keyring-session.sh" bash "$0" "$host" "$@"
fi

work=$(mktemp -d /tmp/tidewell-chromium-journey.XXXXXX)
trap 'rm -rf "$work"' EXIT
params='{}'
password=
if [ -n "${TIDEWELL_PEERS_DIR:-}" ]; then
  peers=$TIDEWELL_PEERS_DIR
  port() { sed -n "s/^$1=//p" "$peers/mail/ports.env"; }
  user="fresh-chromium-$$"
  password=freshpw
  cat /etc/ssl/certs/ca-certificates.crt "$peers/certs/ca.pem" > "$work/roots.pem"
  export SSL_CERT_FILE=$work/roots.pem
  bash "$here/seed-journey-mail.sh" "$peers" "$user" "chromium-$$"
  params="{\"user\":\"$user\",\"password\":\"$password\",\"imapPort\":$(port IMAPS),\"smtpPort\":$(port SMTP_SUBMISSION)}"
fi

status=0
node "$here/chromium-journeys.mjs" --host "$host" --work "$work" --shots "$PWD/journey-shots/chromium" \
  --params "$params" "$@" || status=$?

if [ -n "$password" ]; then
  if grep -rl --binary-files=text -- "$password" "$work/share" "$work/chromium" "$work/host.log" 2>/dev/null; then
    echo "the password was found in the files above" >&2
    status=1
  fi
fi
db=$work/share/com.ostravine.tidewell/mail.db
python3 -c 'import sqlite3, sys; sys.exit(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0] != "ok")' \
  "$db" || { echo "integrity_check failed" >&2; status=1; }
# A failed run keeps the host's log beside its screenshots and shows its end, so that the test's
# output tells where the program stopped.
if [ $status != 0 ] && [ -f "$work/host.log" ]; then
  mkdir -p "$PWD/journey-shots/chromium" && cp "$work/host.log" "$PWD/journey-shots/chromium/host.log"
  echo "== the end of the host's log (all of it in $PWD/journey-shots/chromium/host.log):" >&2
  tail -n 60 "$work/host.log" >&2
fi
exit $status
