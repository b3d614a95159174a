#!/usr/bin/env bash
# Puts a message into a user's mailbox on the Dovecot peer, as delivery would (no SMTP involved).
#   mail-seed.sh PEERS_DIR USER MAILBOX < message
# Prints nothing; the message gets the next UID of the mailbox.
set -euo pipefail
peers=${1:?usage: mail-seed.sh PEERS_DIR USER MAILBOX < message}
user=${2:?user}
mailbox=${3:?mailbox}
doveadm -c "$peers/mail/dovecot.conf" save -u "$user" -m "$mailbox"
