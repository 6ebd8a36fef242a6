#!/usr/bin/env bash
# A throwaway Authenticode chain for the release build's run: a CA (DIR/ca.pem, its key
# thrown away once it has signed) and a code-signing certificate with its key in
# DIR/signing.p12, under the password in ARDELO_SIGN_PASSWORD. Nothing of it is printed.
#
#   ARDELO_SIGN_PASSWORD=... make-signing-pki.sh DIR
set -euo pipefail
dir=$1
: "${ARDELO_SIGN_PASSWORD:?make-signing-pki.sh: set ARDELO_SIGN_PASSWORD}"
rm -rf "$dir"
mkdir -p "$dir"
chmod 700 "$dir"
work=$(mktemp -d "$dir/keys.XXXXXX")
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Ardelo throwaway code-signing CA" \
  -keyout "$work/ca.key" -out "$dir/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:3072 -nodes -subj "/CN=Ardelo/O=Ardelo" \
  -keyout "$work/signing.key" -out "$work/signing.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning subjectKeyIdentifier=hash authorityKeyIdentifier=keyid >"$work/ext"
openssl x509 -req -in "$work/signing.csr" -CA "$dir/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -CAserial "$work/ca.srl" -days 2 -extfile "$work/ext" -out "$work/signing.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/signing.key" -in "$work/signing.pem" -certfile "$dir/ca.pem" \
  -passout env:ARDELO_SIGN_PASSWORD -out "$dir/signing.p12"
