#!/usr/bin/env bash
# Types as a new user types, with xdotool, into the real window (the program itself, WebKitGTK
# under Xvfb) over an account on the loopback Dovecot peer, and checks after each try that the
# server's mailboxes are as they were: no key typed into the compose window, its question, the
# first moments after start or the account form archived, flagged or marked anything.
#   keys_window.sh TIDEWELL_PROGRAM [TRIES_PROGRAM]   (TIDEWELL_PEERS_DIR names the running mail peers)
# TRIES_PROGRAM, when given, plays the tries after the account form (another build of the
# program over the same data folder, to compare with an earlier one).
# Screenshots of each try land in journey-shots/window-keys/ under the working directory.
set -euo pipefail
program=$1
tries_program=${2:-$1}
here=$(cd "$(dirname "$0")" && pwd)
peers=${TIDEWELL_PEERS_DIR:?the mail peers are not running}
# The X server repeats a key that is held down (after 660 ms): on a loaded machine xdotool's
# release of a key can come that late, and one Tab typed became two (the account form filled one
# field off, the password in clear text in "IMAP server"). No key of this journey is meant to be
# held, so the server repeats none (-r).
if [ -z "${TIDEWELL_KEYRING_SESSION:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24 -r" bash "$here/../servers/keyring-session.sh" bash "$0" "$@"
fi

work=$(mktemp -d /tmp/tidewell-keys.XXXXXX)
shots=$PWD/journey-shots/window-keys
mkdir -p "$shots" "$work/logs"
port() { sed -n "s/^$1=//p" "$peers/mail/ports.env"; }
user="fresh-keys-$$"
password=freshpw
cat /etc/ssl/certs/ca-certificates.crt "$peers/certs/ca.pem" > "$work/roots.pem"
export SSL_CERT_FILE=$work/roots.pem
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
bash "$here/seed-journey-mail.sh" "$peers" "$user" "$$"
state() { /usr/bin/python3 "$here/mail_checks.py" state "$(port IMAPS)" "$peers/certs/ca.pem" "$user" "$password"; }
state > "$work/before"
echo "== the server before: $(wc -l < "$work/before") messages"

pid=
# A step that failed ends the journey at once, saying so, with its logs kept: the steps after it
# would start from a state the journey did not mean (a run that went on filled its time limit).
fail() {
  echo "   FAILED: $*" >&2
  shot failed || true
  stop
  cp -r "$work/logs" "$shots/logs" 2>/dev/null || true
  exit 1
}
stop() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
trap 'stop; rm -rf "$work"' EXIT
# Starts the program; returns once its window is on the screen and has the keyboard.
launch() {
  local run=$tries_program
  [ "$1" = first-run ] && run=$program
  TIDEWELL_LOG=info NO_COLOR=1 "$run" > "$work/logs/$1.out" 2> "$work/logs/$1.err" &
  pid=$!
  window=$(timeout 120 xdotool search --sync --onlyvisible --name Tidewell | head -n 1) || true
  [ -n "$window" ] || fail "$1: the window did not appear (see its log, $shots/logs/$1.err)"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool mousemove --window "$window" 700 5
  launched_sum=$(screen_sum)
}
screen_sum() { xwd -root -silent | md5sum; }
launched_sum=
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shots/$1.png"; }
unchanged() {
  state > "$work/after"
  if diff -u "$work/before" "$work/after" > "$work/diff"; then
    echo "   $1: the server is unchanged"
  else
    cat "$work/diff" >&2
    fail "$1: the server changed"
  fi
}
# The page has loaded its accounts and drawn the window (a debug build under ASan is slow): at
# least the given seconds (6), then until the screen shows something else than when the window
# appeared and has stopped changing for a second, as a busy machine draws later (at most 40 s
# more: a blinking caret never stops).
settle() {
  sleep "${1:-6}"
  local last now tries=0
  last=$(screen_sum)
  while [ $tries -lt 40 ]; do
    sleep 1
    now=$(screen_sum)
    [ "$now" = "$last" ] && [ "$now" != "$launched_sum" ] && return 0
    last=$now
    tries=$((tries + 1))
  done
}
# The keys typed have all been handled and what they set off has reached the server.
drained() { sleep 4; }

echo "== the account form takes the focus; a local address with servers typed by hand"
launch first-run
settle
# From the first-run screen: the third kind of account, by the keyboard.
xdotool key --delay 150 Tab Tab Tab Return
sleep 2
xdotool type --delay 40 "$user@localhost"
# This Tab is let go of late, as a loaded machine does: it still moves on by one field.
xdotool keydown Tab; sleep 0.9; xdotool keyup Tab; xdotool type --delay 40 "Harbour"
xdotool key Tab; xdotool type --delay 40 "$password"
xdotool key Tab; xdotool type --delay 40 "localhost"
xdotool key Tab ctrl+a; xdotool type --delay 40 "$(port IMAPS)"
xdotool key Tab; xdotool type --delay 40 "localhost"
xdotool key Tab ctrl+a; xdotool type --delay 40 "$(port SMTP_SUBMISSION)"
xdotool key Tab; xdotool type --delay 40 "$user"
sleep 1
shot account-form
xdotool key Return
# The account syncs: its five messages come into the program's store.
db=$XDG_DATA_HOME/com.ostravine.tidewell/mail.db
for _ in $(seq 120); do
  n=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from messages").fetchone()[0])' "$db" 2>/dev/null || echo 0)
  [ "$n" -ge 5 ] && break
  sleep 0.5
done
email=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select email from accounts").fetchone()[0])' "$db" 2>/dev/null || true)
if [ "$email" = "$user@localhost" ] && [ "$n" -ge 5 ]; then
  echo "   the account $email was added from the keyboard and holds $n messages"
else
  fail "the account form did not add $user@localhost (found '${email}', $n messages)"
fi
sleep 2
shot account-added
unchanged "account form"
stop

echo "== keys typed as the window appears"
launch start-up
xdotool type --delay 10 "cbob@example.org"
settle
drained
shot start-up
unchanged "start-up keys"
stop

echo "== Tab in a new message, then letters on the button it reaches"
launch compose-tab
settle
xdotool type --delay 60 "c"
sleep 2
xdotool type --delay 60 "bob@example.org"
xdotool key Tab
xdotool type --delay 60 "see"
# At speed, Space on the Cc button opens Cc, and the rest lands there.
xdotool key --delay 0 u space
xdotool type --delay 0 "the subject"
drained
shot compose-tab
unchanged "Tab in a new message"
stop

echo "== a question about a blank message, answered with Escape and with Don't send"
launch compose-question
settle
xdotool type --delay 60 "c"
sleep 2
xdotool type --delay 60 "bob@example.org"
xdotool key ctrl+Return
sleep 1
xdotool key Escape
xdotool type --delay 60 "hello"
xdotool key ctrl+a
xdotool type --delay 60 "bob@example.org"
xdotool key ctrl+Return
sleep 1
# "Don't send" has the focus.
xdotool key Return
xdotool type --delay 60 "hello ru"
drained
shot compose-question
unchanged "blank-message question"
stop

echo "== c Tab Q at speed"
launch held-tab
settle
xdotool key --delay 0 c Tab Q
drained
shot held-tab
unchanged "held Tab"
stop

echo "== logs: $work/logs (kept in journey-shots/window-keys/logs)"
cp -r "$work/logs" "$shots/logs"
