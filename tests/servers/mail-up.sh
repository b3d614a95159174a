#!/usr/bin/env bash
# Starts the mail peers for tests: Dovecot (IMAP plain with STARTTLS, IMAP implicit TLS, LMTP)
# and the SMTP server of smtp_server.py delivering into it.
#   mail-up.sh PEERS_DIR
# PEERS_DIR/certs holds the test CA (made when missing). PEERS_DIR/mail links to the state folder
# (under /tmp: Dovecot's socket paths must stay short and the mail user must reach it) with
# ports.env (IMAP, IMAPS, LMTP, SMTP_SUBMISSION, SMTP_IMPLICIT, SMTP_PLAIN, SMTP_LOGIN_ONLY,
# SMTP_NOOP_REFUSED), users, logs and
# smtp-received.jsonl. Users: alice/alicepw, bob/bobpw and carol with a password that needs quoting.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peers=$(mkdir -p "${1:?usage: mail-up.sh PEERS_DIR}" && cd "$1" && pwd)
. "$here/lib.sh"

"$here/mail-down.sh" "$peers"
t0=$(date +%s%N)
peers_lock
"$here/make-certs.sh" "$peers/certs"

D=$(mktemp -d /tmp/tidewell-mail.XXXXXX)
chmod 755 "$D"
mkdir -p "$D"/{run,state,home}
chown nobody:nogroup "$D/home"
cp "$here/users.in" "$D/users"
ln -sfn "$D" "$peers/mail"

mapfile -t p < <(/usr/bin/python3 "$here/pick-ports.py" 8)
cat > "$D/ports.env" <<PORTS
IMAP=${p[0]}
IMAPS=${p[1]}
LMTP=${p[2]}
SMTP_SUBMISSION=${p[3]}
SMTP_IMPLICIT=${p[4]}
SMTP_PLAIN=${p[5]}
SMTP_LOGIN_ONLY=${p[6]}
SMTP_NOOP_REFUSED=${p[7]}
PORTS
sed -e "s#@D@#$D#g" -e "s#@CERTS@#$peers/certs#g" -e "s#@IMAP@#${p[0]}#" -e "s#@IMAPS@#${p[1]}#" \
  -e "s#@LMTP@#${p[2]}#" "$here/dovecot.conf.in" > "$D/dovecot.conf"

# Daemons must not hold the caller's output open (CTest waits for it to close).
if ! dovecot -c "$D/dovecot.conf" < /dev/null > "$D/dovecot.start.log" 2>&1 9>&-; then
  cat "$D/dovecot.start.log" >&2
  "$here/mail-down.sh" "$peers"
  exit 1
fi
/usr/bin/python3 "$here/smtp_server.py" --state "$D" --certs "$peers/certs" --lmtp-port "${p[2]}" \
  --submission "${p[3]}" --implicit "${p[4]}" --plain "${p[5]}" --login-only "${p[6]}" \
  --noop-refused "${p[7]}" < /dev/null > "$D/smtp.log" 2>&1 9>&- &
echo $! > "$D/smtp.pid"

ok=1
for port in "${p[@]}"; do wait_port "$port" || ok=0; done
if [ $ok = 0 ]; then
  echo "mail-up: a peer did not start" >&2
  tail -n 20 "$D/dovecot.log" "$D/smtp.log" >&2 || true
  "$here/mail-down.sh" "$peers"
  exit 1
fi
echo "mail peers up in $(( ($(date +%s%N) - t0) / 1000000 )) ms: $(tr '\n' ' ' < "$D/ports.env")"
