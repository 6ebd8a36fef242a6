#!/usr/bin/env bash
# Authenticode-signs one Windows executable in place with osslsigncode: SHA-256, the maker's
# name and address in the signature, an RFC 3161 time stamp when a time-stamping address is
# given. CREDENTIALS are osslsigncode's own (-pkcs12 FILE, or -pkcs11module MODULE
# -pkcs11cert URI -key URI). The password of the file, or the token's PIN, comes from
# ARDELO_SIGN_PASSWORD and reaches osslsigncode through a pipe, never its command line,
# where any user of the machine could read it.
#
#   sign.sh OSSLSIGNCODE TIMESTAMP_URL|"" COMPANY URL FILE CREDENTIALS...
set -euo pipefail
osslsigncode=$1 timestamp=$2 company=$3 url=$4 file=$5
shift 5
if [ -z "${ARDELO_SIGN_PASSWORD+set}" ]; then
  echo "sign.sh: ARDELO_SIGN_PASSWORD is not set; it holds the certificate's password or PIN" >&2
  exit 1
fi
stamp=()
[ -z "$timestamp" ] || stamp=(-ts "$timestamp")
signed=$file.signed
rm -f "$signed"
trap 'rm -f "$signed"' EXIT
"$osslsigncode" sign "$@" -readpass <(printf '%s' "$ARDELO_SIGN_PASSWORD") \
  -h sha256 -n "$company" -i "$url" "${stamp[@]}" -in "$file" -out "$signed" >/dev/null
mv "$signed" "$file"
trap - EXIT
echo "signed $(basename "$file")"
