#!/usr/bin/env bash
# Plays journeys against the loopback Dovecot and SMTP peers (TIDEWELL_PEERS_DIR) in the real
# window, one after another over the same data folder: a private X server, a private D-Bus
# session with an unlocked keyring (where the program keeps the account's password), the test CA
# trusted next to the system's roots. A fresh mailbox user gets a few messages first; the
# journeys read the peers' ports and the user from `journeyParams`.
#   run-mail-journey.sh WINDOW_RUNNER JOURNEY.js [JOURNEY.js ...]
set -euo pipefail
runner=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
peers=${TIDEWELL_PEERS_DIR:?the mail peers are not running}
if [ -z "${TIDEWELL_KEYRING_SESSION:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$here/../servers/keyring-session.sh" bash "$0" "$runner" "$@"
fi

work=$(mktemp -d /tmp/tidewell-journey.XXXXXX)
port() { sed -n "s/^$1=//p" "$peers/mail/ports.env"; }
user="fresh-journey-$$"
cat /etc/ssl/certs/ca-certificates.crt "$peers/certs/ca.pem" > "$work/roots.pem"
export SSL_CERT_FILE=$work/roots.pem

# Three messages in the new user's inbox, one with an attachment.
seed() {
  bash "$here/../servers/mail-seed.sh" "$peers" "$user" INBOX
}
for n in 1 2 3; do
  {
    printf 'From: Dana Reyes <dana@example.org>\r\nTo: %s@localhost\r\n' "$user"
    printf 'Subject: Harbour survey %s\r\nDate: Mon, 14 Dec 2026 0%s:00:00 +0000\r\n' "$n" "$n"
    printf 'Message-ID: <survey-%s-%s@example.org>\r\nMIME-Version: 1.0\r\n' "$n" "$$"
    if [ "$n" = 3 ]; then
      printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n'
      printf 'The tide tables are attached.\r\n--b\r\nContent-Type: text/csv; name="tides.csv"\r\n'
      printf 'Content-Disposition: attachment; filename="tides.csv"\r\n\r\nhour,metres\r\n6,1.2\r\n--b--\r\n'
    else
      printf 'Content-Type: text/plain\r\n\r\nSoundings for berth %s are in. The keel clearance looks fine.\r\n' "$n"
    fi
  } | seed
done

status=0
for journey in "$@"; do
  name=$(basename "$journey" .js)
  {
    printf 'const journeyParams = %s;\n' "{\"user\":\"$user\",\"password\":\"freshpw\",\"imapPort\":$(port IMAPS),\"smtpPort\":$(port SMTP_SUBMISSION)}"
    cat "$journey"
  } > "$work/$name.js"
  echo "== journey $name"
  "$runner" --data "$work/share" --journey "$work/$name.js" --driver "$here/driver.js" \
    --shots "$PWD/journey-shots/window-$name" || { status=$?; break; }
done
# After the journeys: no password in the database, the web view's data or any file of the run.
if grep -rl --binary-files=text "freshpw" "$work/share" 2>/dev/null; then
  echo "the password was found in the files above" >&2
  status=1
fi
python3 -c 'import sqlite3, sys; sys.exit(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0] != "ok")' \
  "$work/share/com.ostravine.tidewell/mail.db" || { echo "integrity_check failed" >&2; status=1; }
rm -rf "$work"
exit $status
