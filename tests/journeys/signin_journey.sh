#!/usr/bin/env bash
# Plays the Google or Microsoft sign-in journey, then a restart over the same data folder, in the
# real window (window_runner under Xvfb) or in headless Chromium through the loopback test host.
# The identity provider (authorization and token endpoints) and the Gmail API or Microsoft Graph
# are routes of the scriptable HTTPS peer (TIDEWELL_PEERS_DIR) under a scope of this run; the
# system browser is signin_browser.py: the run's default handler of https and http links in the
# window, the opener of what the host records as opened in Chromium. The keyring is a private,
# unlocked one. Afterwards: the refresh token is in the keyring and nowhere else (no file of the
# data folder, the web view's data or Chromium's profile, no cache or config file, no log line of
# the program at trace level), and mail.db is sound.
#   signin_journey.sh window WINDOW_RUNNER google|microsoft
#   signin_journey.sh chromium TIDEWELL_TEST_HOST google|microsoft
set -euo pipefail
mode=$1
runner=$2
provider=$3
here=$(cd "$(dirname "$0")" && pwd)
peers=${TIDEWELL_PEERS_DIR:?the HTTPS peer is not running}
case "$mode" in
  window | chromium) ;;
  *) echo "usage: signin_journey.sh window|chromium PROGRAM google|microsoft" >&2; exit 2 ;;
esac
if [ -z "${TIDEWELL_KEYRING_SESSION:-}" ]; then
  if [ "$mode" = window ]; then
    exec xvfb-run -a -s "-screen 0 1440x900x24" bash "$here/../servers/keyring-session.sh" bash "$0" "$@"
  fi
  exec bash "$here/../servers/keyring-session.sh" bash "$0" "$@"
fi

work=$(mktemp -d /tmp/tidewell-signin.XXXXXX)
scope="journey-signin-$provider-$$"
routes="$peers/https/routes/$scope.json"
cleanup() {
  rm -f "$routes"
  rm -rf "$work"
}
trap cleanup EXIT

port=$(sed -n 's/^HTTPS=//p' "$peers/https/ports.env")
base="https://127.0.0.1:$port/$scope"
ca="$peers/certs/ca.pem"
# Texts that must never leave the keyring (or the HTTPS peer), unique to this run.
refresh="RT-journey-$provider-$$-$RANDOM$RANDOM"
access="AT-journey-$provider-$$-$RANDOM$RANDOM"
code="CODE-journey-$provider-$$-$RANDOM$RANDOM"
google_secret="GS-journey-$$-$RANDOM$RANDOM"
if [ "$provider" = google ]; then
  email="ada.pilot.$$@gmail.example"
  client="journey-$$.apps.example"
  params="{\"provider\":\"google\",\"label\":\"Google\",\"email\":\"$email\",\"authorize\":\"$base/google/auth\",\"client\":\"$client\"}"
  clients=(--google-client "$client" --google-secret "$google_secret")
else
  email="grace.quay.$$@outlook.example"
  client="journey-ms-client-$$"
  params="{\"provider\":\"microsoft\",\"label\":\"Microsoft\",\"email\":\"$email\",\"authorize\":\"$base/microsoft/authorize\",\"client\":\"$client\",\"clientId\":\"$client\"}"
  clients=()
fi
/usr/bin/python3 "$here/signin_routes.py" --provider "$provider" --scope "$scope" --email "$email" \
  --code "$code" --access "$access" --refresh "$refresh" > "$work/routes.tmp"
mv "$work/routes.tmp" "$routes"

shots=$PWD/journey-shots/$mode-signin-$provider
rm -rf "$shots"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$work/logs"
if [ "$mode" = window ]; then
  waiting=$shots/waiting-for-browser.png
else
  waiting=$shots/signin/waiting-for-browser.png  # chromium-journeys.mjs: a folder per journey
fi
browser=(/usr/bin/python3 "$here/signin_browser.py" --ca "$ca" --log "$work/logs/browser.log" --wait-for "$waiting")
# The scripted browser as the default handler of web links (GIO reads these on each launch).
cat > "$XDG_DATA_HOME/applications/journey-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Journey browser
Exec=${browser[*]} %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
EOF
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/https=journey-browser.desktop
x-scheme-handler/http=journey-browser.desktop
EOF

status=0
play() {  # JOURNEY.js SHOTS-DIR: one launch of the window
  local name
  name=$(basename "$1" .js)
  { printf 'const journeyParams = %s;\n' "$params"; cat "$1"; } > "$work/$name.js"
  echo "== journey $name ($provider)"
  TIDEWELL_LOG=trace "$runner" --data "$work/share" --journey "$work/$name.js" --driver "$here/driver.js" \
    --shots "$2" --oauth-base "$base" --oauth-ca "$ca" "${clients[@]}" 2>&1 | tee -a "$work/logs/runner.log"
  return "${PIPESTATUS[0]}"
}
json_array() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$@"; }
play_in_chromium() {  # JOURNEY.js ...: a launch of the host and a fresh browser each
  local host_args
  host_args=$(json_array --oauth-base "$base" --oauth-ca "$ca" "${clients[@]}")
  TIDEWELL_LOG=trace node "$here/chromium-journeys.mjs" --host "$runner" --work "$work" --shots "$shots" \
    --params "$params" --host-args "$host_args" --opener "$(json_array "${browser[@]}")" "$@" 2>&1 |
    tee -a "$work/logs/runner.log"
  return "${PIPESTATUS[0]}"
}
fail() {
  echo "FAILED: $*" >&2
  status=1
}
requests() {  # the peer's records of this run's requests, one JSON object a line
  cat "$peers/https/requests/$scope.jsonl" 2>/dev/null || true
}

if [ "$mode" = window ]; then
  play "$here/signin.js" "$shots" || fail "the sign-in journey"
else
  play_in_chromium "$here/signin.js" "$here/signin_again.js" || fail "the journeys"
fi
echo "-- the scripted browser"
cat "$work/logs/browser.log" 2>/dev/null || fail "the browser was never opened"
grep -q '^callback 200 .*Signed in' "$work/logs/browser.log" || fail "the listener did not answer the browser"
if [ "$mode" = window ] && [ "$status" = 0 ]; then
  play "$here/signin_again.js" "$shots-again" || fail "the journey after the restart"
fi

db="$work/share/com.ostravine.tidewell/mail.db"
account=$(/usr/bin/python3 -c 'import sqlite3, sys; r = sqlite3.connect(sys.argv[1]).execute("select id from accounts where email = ?", (sys.argv[2],)).fetchone(); print(r[0] if r else "")' "$db" "$email")
[ -n "$account" ] || fail "no stored account for $email"

# The refresh token is in the keyring under the account's key.
kept=$(secret-tool lookup service quilvane4420.tidewell-core key "$account:refresh_token" 2>/dev/null || true)
[ "$kept" = "$refresh" ] || fail "the keyring holds '$kept' as the refresh token of $account"

# ... and in no file of the data folder (mail.db, the web view's data), Chromium's profile, the
# run's cache and config folders, or the program's output. The access token, the code and the
# client secret neither.
if [ "$mode" = window ]; then
  program_output=("$work/logs/runner.log")
  web_data=$work/share/com.ostravine.tidewell/webview
else
  program_output=("$work/logs/runner.log" "$work/host.log")
  web_data=$work/chromium
fi
searched=("$work/share" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME")
[ "$mode" = chromium ] && searched+=("$web_data")
for secret in "$refresh" "$access" "$code" "$google_secret"; do
  if grep -rls --binary-files=text -F "$secret" "${searched[@]}"; then
    fail "a secret was found in the files above"
  fi
  if grep -q -F "$secret" "${program_output[@]}"; then
    fail "a secret was found in the program's output: $(grep -h -F "$secret" "${program_output[@]}" | head -3)"
  fi
done
[ -d "$web_data" ] || fail "the web data folder $web_data is not where it was looked for"
# The log lines looked through hold the sign-in's own (the program logs at trace level).
grep -q -F "tidewell_core::auth" "${program_output[-1]}" || fail "no log line of the sign-in to look through"

# Every API request carried the token of the sign-in; the restart synced again with it.
echo "-- requests to the fake $provider"
requests | /usr/bin/python3 -c '
import json, sys
access, scope = sys.argv[1], sys.argv[2]
seen = [json.loads(line) for line in sys.stdin]
bad = 0
apis = 0
folder_lists = 0
for r in seen:
    print(r["method"], r["path"].replace("/" + scope, ""))
    if "/gmail/" in r["path"] or "/graph/" in r["path"]:
        apis += 1
        auth = dict((k.lower(), v) for k, v in r["headers"]).get("authorization")
        if auth != "Bearer " + access:
            print("  without the access token of the sign-in")
            bad += 1
        if r["path"].endswith("/labels") or r["path"].endswith("/mailFolders"):
            folder_lists += 1
tokens = [r for r in seen if r["path"].endswith("/token")]
if len(tokens) != 1:
    print("expected one token request, saw %d" % len(tokens)); bad += 1
if folder_lists < 2:
    print("the folder list was asked for %d times: not synced again after the restart" % folder_lists); bad += 1
sys.exit(1 if bad or apis == 0 else 0)
' "$access" "$scope" || fail "the requests above"

/usr/bin/python3 -c 'import sqlite3, sys; sys.exit(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0] != "ok")' \
  "$db" || fail "integrity_check"
exit $status
