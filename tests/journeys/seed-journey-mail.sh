#!/usr/bin/env bash
# Gives a fresh mailbox user on the Dovecot peer the mail the IMAP journeys expect: five
# messages from Dana Reyes in the inbox ("Harbour survey 1" to "3", the third with tides.csv,
# "Pilot roster", "Dredging notice"). The attachment's bytes are also written to TIDES_FILE when
# one is given, for the checks that compare saved or opened copies with it.
#   seed-journey-mail.sh PEERS_DIR USER TAG [TIDES_FILE]   (TAG makes the Message-IDs unique to the run)
set -euo pipefail
peers=${1:?usage: seed-journey-mail.sh PEERS_DIR USER TAG [TIDES_FILE]}
user=${2:?user}
tag=${3:?tag}
tides_file=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
tides=$'hour,metres\r\n6,1.2'
if [ -n "$tides_file" ]; then printf '%s' "$tides" > "$tides_file"; fi
message() {
  local n=$1 subject=$2
  printf 'From: Dana Reyes <dana@example.org>\r\nTo: %s@localhost\r\n' "$user"
  printf 'Subject: %s\r\nDate: Mon, 14 Dec 2026 0%s:00:00 +0000\r\n' "$subject" "$n"
  printf 'Message-ID: <survey-%s-%s@example.org>\r\nMIME-Version: 1.0\r\n' "$n" "$tag"
  case $n in
    3)
      printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n'
      printf 'The tide tables are attached.\r\n--b\r\nContent-Type: text/csv; name="tides.csv"\r\n'
      printf 'Content-Disposition: attachment; filename="tides.csv"\r\n\r\n%s\r\n--b--\r\n' "$tides" ;;
    4) printf 'Content-Type: text/plain\r\n\r\nThe pilot roster for January is settled.\r\n' ;;
    5) printf 'Content-Type: text/plain\r\n\r\nDredging starts at the north quay on Monday.\r\n' ;;
    *) printf 'Content-Type: text/plain\r\n\r\nSoundings for berth %s are in. The keel clearance looks fine.\r\n' "$n" ;;
  esac
}
subjects=("" "Harbour survey 1" "Harbour survey 2" "Harbour survey 3" "Pilot roster" "Dredging notice")
for n in 1 2 3 4 5; do
  message "$n" "${subjects[$n]}" | bash "$here/../servers/mail-seed.sh" "$peers" "$user" INBOX
done
