#!/usr/bin/env bash
# Gives a fresh mailbox user on the Dovecot peer the mail the IMAP journeys expect: three
# messages from Dana Reyes in the inbox ("Harbour survey 1" to "3"), the third with tides.csv.
#   seed-journey-mail.sh PEERS_DIR USER TAG      (TAG makes the Message-IDs unique to the run)
set -euo pipefail
peers=${1:?usage: seed-journey-mail.sh PEERS_DIR USER TAG}
user=${2:?user}
tag=${3:?tag}
here=$(cd "$(dirname "$0")" && pwd)
for n in 1 2 3; do
  {
    printf 'From: Dana Reyes <dana@example.org>\r\nTo: %s@localhost\r\n' "$user"
    printf 'Subject: Harbour survey %s\r\nDate: Mon, 14 Dec 2026 0%s:00:00 +0000\r\n' "$n" "$n"
    printf 'Message-ID: <survey-%s-%s@example.org>\r\nMIME-Version: 1.0\r\n' "$n" "$tag"
    if [ "$n" = 3 ]; then
      printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n'
      printf 'The tide tables are attached.\r\n--b\r\nContent-Type: text/csv; name="tides.csv"\r\n'
      printf 'Content-Disposition: attachment; filename="tides.csv"\r\n\r\nhour,metres\r\n6,1.2\r\n--b--\r\n'
    else
      printf 'Content-Type: text/plain\r\n\r\nSoundings for berth %s are in. The keel clearance looks fine.\r\n' "$n"
    fi
  } | bash "$here/../servers/mail-seed.sh" "$peers" "$user" INBOX
done
