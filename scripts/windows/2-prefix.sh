#!/usr/bin/env bash
# Step 2 of scripts/windows.sh: a fresh Wine prefix (build/windows/wine/prefix) with the test
# CA in its machine Root store. Starts the run's state afresh: build/windows/wine and
# build/windows/artifacts are emptied. Needs the test PKI of step 1 (build/dev/tests/pki);
# runs inside the sandbox, entering it itself.
#
#   scripts/windows/2-prefix.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
in_sandbox
rm -rf "$state" "$artifacts"
mkdir -p "$state" "$artifacts"
wine_env
trap cleanup EXIT
fresh_prefix "$state/prefix" "$state/wineboot-prefix.log"

# Schannel trusts what crypt32 finds in the prefix's Root store, not the sandbox's
# /etc/ssl/certs: the test CA is written into the machine's Root store in the registry.
say "the test CA into the prefix's Root store"
ca_der=$state/ca.der
openssl x509 -in "$ca" -outform DER -out "$ca_der"
thumbprint=$(openssl x509 -in "$ca" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n' "$thumbprint"
  # A serialized certificate: property 32 (the encoded certificate), flags 1, its length.
  size=$(stat -c %s "$ca_der")
  printf '"Blob"=hex:20,00,00,00,01,00,00,00,%s%s\r\n' \
    "$(printf '%08x' "$size" | sed -E 's/(..)(..)(..)(..)/\4,\3,\2,\1,/')" \
    "$(od -An -v -tx1 "$ca_der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
} >"$state/test-ca.reg"
"$wine" regedit /S "$(winpath "$state/test-ca.reg")"
# The registry reaches the prefix's files when the prefix's server ends.
"$wineserver" -w
say "prefix ready: $WINEPREFIX"
