#!/usr/bin/env bash
# Signs the Windows installer as a publisher does (scripts/sign.sh) with a
# throw-away certificate authority and code-signing certificate made here by
# openssl, and checks the result with osslsigncode:
#   check-win-signing.sh RELEASE.exe
# - signed from a PKCS#12 file with a password and from a key and
#   certificate, the signature verifies against that authority;
# - it does not verify against another authority;
# - one byte of the signed program changed and it no longer verifies;
# - the signed program keeps its subsystem, version information and manifest.
set -uo pipefail
RELEASE=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantelo-sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
quiet() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; return 1; }; }

# An authority (self-signed, CA:true) and a code-signing certificate it issued.
make_ca() {  # make_ca NAME
  quiet openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Vantelo test CA $1" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$work/$1-ca.key" -out "$work/$1-ca.pem"
}
make_ca test || exit 1
make_ca other || exit 1
quiet openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=KavrinSoft test publisher" \
  -keyout "$work/signer.key" -out "$work/signer.csr" || exit 1
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/signer.ext"
quiet openssl x509 -req -sha256 -days 1 -in "$work/signer.csr" -CA "$work/test-ca.pem" -CAkey "$work/test-ca.key" \
  -CAcreateserial -extfile "$work/signer.ext" -out "$work/signer.pem" || exit 1
echo 'a password' >"$work/password"
quiet openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/test-ca.pem" \
  -passout "file:$work/password" -out "$work/signer.p12" || exit 1

verifies() {  # verifies FILE CA.pem
  osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -q 'Signature verification: ok' "$work/verify.log"
}
not() { ! "$@"; }

unsigned() { local out; out=$(osslsigncode verify -in "$RELEASE" 2>&1); grep -q 'No signature found' <<<"$out"; }
check "the unsigned program carries no signature" unsigned

# From a PKCS#12 file with its password.
VANTELO_SIGN_PKCS12="$work/signer.p12" VANTELO_SIGN_PASSWORD_FILE="$work/password" \
  quiet bash "$ROOT/scripts/sign.sh" "$RELEASE" "$work/p12.exe"
check "signed from a PKCS#12 file: verifies against its authority" verifies "$work/p12.exe" "$work/test-ca.pem"
check "signed from a PKCS#12 file: not against another authority" not verifies "$work/p12.exe" "$work/other-ca.pem"

# From a key and a certificate chain.
cat "$work/signer.pem" "$work/test-ca.pem" >"$work/chain.pem"
VANTELO_SIGN_CERT="$work/chain.pem" VANTELO_SIGN_KEY="$work/signer.key" \
  quiet bash "$ROOT/scripts/sign.sh" "$RELEASE" "$work/pem.exe"
check "signed from a key and certificate: verifies against its authority" verifies "$work/pem.exe" "$work/test-ca.pem"
check "the signature names the publisher" grep -q 'KavrinSoft test publisher' "$work/verify.log"

# A signed program changed afterwards (one byte of its code).
cp "$work/pem.exe" "$work/changed.exe"
python3 - "$work/changed.exe" <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(0x1000)
    b = f.read(1)
    f.seek(0x1000)
    f.write(bytes([b[0] ^ 0xFF]))
PY
check "a changed signed program does not verify" not verifies "$work/changed.exe" "$work/test-ca.pem"

# No certificate named: refused, nothing written.
env -u VANTELO_SIGN_PKCS12 -u VANTELO_SIGN_CERT -u VANTELO_SIGN_KEY \
  bash "$ROOT/scripts/sign.sh" "$RELEASE" "$work/none.exe" >/dev/null 2>&1
check "no certificate: refused without an output" test ! -e "$work/none.exe"

# Signing appends the signature; the program's own parts stay as they were.
keeps_resources() {
  local headers
  headers=$(x86_64-w64-mingw32-objdump -p "$work/pem.exe")
  grep -q 'Subsystem.*00000002' <<<"$headers" &&
    python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); sys.exit(not ('OriginalFilename'.encode('utf-16-le') in d and b'requireAdministrator' in d))" "$work/pem.exe"
}
check "the signed program keeps its subsystem, version information and manifest" keeps_resources

[ $failures -eq 0 ]
