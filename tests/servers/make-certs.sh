#!/usr/bin/env bash
# Makes the certificates every test peer uses, in the folder given (created when missing):
#   ca.pem          the test certificate authority that clients are pointed at
#   server.pem/.key the peers' certificate for localhost, 127.0.0.1, 127.0.0.2 and ::1, signed by ca.pem
#   other-ca.pem    an unrelated authority, for checks that a wrong trust anchor is refused
# An existing set is kept while it has a week left, so several peers can share one set.
set -euo pipefail
dir=${1:?usage: make-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
if [ -s server.pem ] && [ -s ca.pem ] && [ -s other-ca.pem ] &&
   openssl x509 -checkend 604800 -noout -in server.pem > /dev/null &&
   openssl x509 -noout -checkip 127.0.0.2 -in server.pem | grep -q "does match"; then
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=Tidewell Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem" 2>/dev/null
openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=Tidewell Unrelated CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$tmp/other-ca.key" -out "$tmp/other-ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj "/CN=localhost" -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
cat > "$tmp/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1
EXT
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -days 30 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null
chmod 644 "$tmp"/*.pem
chmod 600 "$tmp/server.key"
# Move into place last: a reader never sees half a set.
mv "$tmp/server.key" "$tmp/other-ca.pem" "$tmp/ca.pem" .
mv "$tmp/server.pem" .
