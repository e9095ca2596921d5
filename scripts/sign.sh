#!/usr/bin/env bash
# Signs the Windows installer with Authenticode (osslsigncode):
#
#   scripts/sign.sh IN.exe OUT.exe
#
# The publisher's certificate comes from the environment, either
#   VANTELO_SIGN_PKCS12=FILE.p12      the key and certificate chain in one file
# or
#   VANTELO_SIGN_CERT=CHAIN.pem       the code-signing certificate, then its intermediates
#   VANTELO_SIGN_KEY=KEY.pem          its private key
# and optionally
#   VANTELO_SIGN_PASSWORD_FILE=FILE   the password of the PKCS#12 file or the key (first line)
#   VANTELO_SIGN_TIMESTAMP=URL        an RFC 3161 timestamp server, so the signature
#                                     stays valid after the certificate expires
#   VANTELO_SIGN_DESCRIPTION=TEXT     shown on the elevation prompt (default: the product name)
#   VANTELO_SIGN_URL=URL              the publisher's web page
# The signature uses SHA-256. OUT.exe must not be IN.exe.
set -euo pipefail

usage() { echo "usage: $0 IN.exe OUT.exe (certificate named by VANTELO_SIGN_* variables)" >&2; exit 2; }
[ $# -eq 2 ] || usage
in=$1 out=$2
[ -f "$in" ] || { echo "sign.sh: no such file: $in" >&2; exit 2; }
[ "$(realpath -m "$in")" != "$(realpath -m "$out")" ] || { echo "sign.sh: OUT must differ from IN" >&2; exit 2; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode not found (run scripts/setup.sh)" >&2; exit 1; }

args=(sign -h sha256 -n "${VANTELO_SIGN_DESCRIPTION:-VanteloPDF转换器}")
if [ -n "${VANTELO_SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$VANTELO_SIGN_PKCS12")
elif [ -n "${VANTELO_SIGN_CERT:-}" ] && [ -n "${VANTELO_SIGN_KEY:-}" ]; then
  args+=(-certs "$VANTELO_SIGN_CERT" -key "$VANTELO_SIGN_KEY")
else
  echo "sign.sh: set VANTELO_SIGN_PKCS12, or VANTELO_SIGN_CERT and VANTELO_SIGN_KEY" >&2
  exit 2
fi
# The password is read from a file, never from the command line where other
# users could see it in the process list.
[ -z "${VANTELO_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$VANTELO_SIGN_PASSWORD_FILE")
[ -z "${VANTELO_SIGN_URL:-}" ] || args+=(-i "$VANTELO_SIGN_URL")
[ -z "${VANTELO_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$VANTELO_SIGN_TIMESTAMP")

tmp="$out.signing"
rm -f "$tmp"
if ! osslsigncode "${args[@]}" -in "$in" -out "$tmp" >"$tmp.log" 2>&1; then
  cat "$tmp.log" >&2
  rm -f "$tmp" "$tmp.log"
  echo "sign.sh: signing failed" >&2
  exit 1
fi
rm -f "$tmp.log"
mv -f "$tmp" "$out"
echo "signed: $out"
