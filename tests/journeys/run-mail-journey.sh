#!/usr/bin/env bash
# Plays journeys against the loopback Dovecot and SMTP peers (TIDEWELL_PEERS_DIR) in the real
# window, one after another over the same data folder, each in a process of its own: a private X
# server, a private D-Bus session with an unlocked keyring (where the program keeps the account's
# password), the test CA trusted next to the system's roots. A fresh mailbox user gets a few
# messages first; the journeys read the peers' ports and the user from `journeyParams`. What a
# journey leaves outside the window (mail the SMTP server received, the server's mailboxes, saved
# and opened files) is checked after it by mail_checks.py.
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
password=freshpw
cat /etc/ssl/certs/ca-certificates.crt "$peers/certs/ca.pem" > "$work/roots.pem"
export SSL_CERT_FILE=$work/roots.pem
checks() { /usr/bin/python3 "$here/mail_checks.py" "$@"; }

# The desktop of the run: Downloads is a folder of the run, and the default program for CSV
# files records what it was asked to open.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$work/downloads" "$work/opened" \
  "$work/logs" "$work/journeys"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$work/downloads" > "$XDG_CONFIG_HOME/user-dirs.dirs"
cat > "$work/opener.sh" <<OPENER
#!/bin/sh
cp "\$1" "$work/opened/opened.bin" && printf '%s\n' "\$1" > "$work/opened/path"
OPENER
chmod +x "$work/opener.sh"
printf '[Desktop Entry]\nType=Application\nName=Journey opener\nExec=%s %%f\nMimeType=text/csv;\nNoDisplay=true\n' \
  "$work/opener.sh" > "$XDG_DATA_HOME/applications/tidewell-journey-opener.desktop"
printf '[Default Applications]\ntext/csv=tidewell-journey-opener.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

# Five messages in the new user's inbox, one with an attachment whose bytes are kept aside.
bash "$here/seed-journey-mail.sh" "$peers" "$user" "$$" "$work/tides.csv"

same_bytes() {
  cmp "$work/tides.csv" "$1" || { echo "$1 does not hold the attachment's bytes" >&2; return 1; }
  echo "   $1 holds the attachment's bytes"
}
# What a journey left outside the window, checked after it.
after_journey() {
  case $1 in
    reply) checks reply "$peers/mail" "$user" "<survey-1-$$@example.org>" ;;
    delete_forever) checks mailboxes "$(port IMAPS)" "$peers/certs/ca.pem" "$user" "$password" ;;
    attachment)
      same_bytes "$work/downloads/tides.csv"
      # The program hands the file over and goes on; the opener may finish a moment later.
      for _ in $(seq 100); do [ -s "$work/opened/path" ] && break; sleep 0.1; done
      same_bytes "$work/opened/opened.bin"
      case $(cat "$work/opened/path" 2>/dev/null) in
        "$XDG_CACHE_HOME"/*/tides.csv) ;;
        *) echo "the opened file is not the program's copy: $(cat "$work/opened/path" 2>/dev/null)" >&2; return 1 ;;
      esac ;;
  esac
}

status=0
for journey in "$@"; do
  name=$(basename "$journey" .js)
  {
    printf 'const journeyParams = %s;\n' "{\"user\":\"$user\",\"password\":\"$password\",\"imapPort\":$(port IMAPS),\"smtpPort\":$(port SMTP_SUBMISSION)}"
    cat "$journey"
  } > "$work/journeys/$name.js"
  echo "== journey $name"
  # The program logs everything it would at its most verbose; the logs are searched afterwards.
  TIDEWELL_LOG=trace NO_COLOR=1 "$runner" --data "$work/share" --journey "$work/journeys/$name.js" \
    --driver "$here/driver.js" --shots "$PWD/journey-shots/window-$name" \
    > "$work/logs/$name.out" 2> "$work/logs/$name.err" || status=$?
  grep -h -e '^snapshot ' -e '^journey ' "$work/logs/$name.out" "$work/logs/$name.err" || true
  [ $status = 0 ] && { after_journey "$name" || status=$?; }
  if [ $status != 0 ]; then
    echo "== journey $name failed; the end of its output:" >&2
    tail -n 60 "$work/logs/$name.err" "$work/logs/$name.out" >&2
    echo "== all of its logs: $PWD/journey-shots/window-logs" >&2
    mkdir -p "$PWD/journey-shots" && cp -r "$work/logs" "$PWD/journey-shots/window-logs"
    break
  fi
  echo "   $name: $(wc -l < "$work/logs/$name.out") log lines"
done
# After the journeys: no password, nor its SASL forms, in the database, the web view's data, the
# logs or any other file the program wrote (the journeys' own scripts hold it, so they are left out).
plain=$(printf '\0%s\0%s' "$user" "$password" | base64 -w0)
login=$(printf '%s' "$password" | base64 -w0)
written=("$work/share" "$work/logs" "$work/cache" "$work/downloads" "$work/data" "$work/config")
if grep -rlF --binary-files=text -e "$password" -e "$plain" -e "$login" "${written[@]}"; then
  echo "the password was found in the files above" >&2
  status=1
fi
if grep -rliE --binary-files=text -e 'Bearer' -e 'access_token' -e 'refresh_token' "$work/logs"; then
  echo "a token was found in the logs above" >&2
  status=1
fi
python3 -c 'import sqlite3, sys; sys.exit(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0] != "ok")' \
  "$work/share/com.ostravine.tidewell/mail.db" || { echo "integrity_check failed" >&2; status=1; }
rm -rf "$work"
exit $status
