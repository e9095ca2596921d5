#!/usr/bin/env bash
# Throw-away TLS certificates for tests, all for the host name "localhost":
#   make-certs.sh DIR
# writes into DIR
#   ca.pem                 a test certificate authority (trusted by no system)
#   good.pem/.key          issued by it, valid now
#   expired.pem/.key       issued by it, valid only in 2020
#   wrong-host.pem/.key    issued by it, valid now, for "other.example"
#   self-signed.pem/.key   its own issuer, valid now
#   ca.der                 the authority in DER form
# and last the file "ready" (or "failed", with make-certs.log saying why).
set -euo pipefail
dir=$1
cd "$dir"
log=make-certs.log
exec 2>"$log" >"$log"
trap 'touch failed' ERR
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3 -subj "/CN=Vantelo test TLS CA" \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout ca.key -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der

# issue NAME HOST START END: a server certificate from the test authority
# (dates as YYMMDDHHMMSSZ); "openssl ca" is the one command that takes dates.
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
CNF
: >index.txt
echo 1000 >serial
issue() {
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$2" -addext "subjectAltName=DNS:$2" \
    -addext extendedKeyUsage=serverAuth -keyout "$1.key" -out "$1.csr"
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -notext -startdate "$3" -enddate "$4" \
    -in "$1.csr" -out "$1.pem"
}
now=$(date -u -d '-1 day' +%y%m%d%H%M%SZ)
later=$(date -u -d '+2 days' +%y%m%d%H%M%SZ)
issue good localhost "$now" "$later"
issue expired localhost 200101000000Z 201231000000Z
issue wrong-host other.example "$now" "$later"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3 -subj "/CN=localhost" \
  -addext subjectAltName=DNS:localhost -addext extendedKeyUsage=serverAuth \
  -keyout self-signed.key -out self-signed.pem
touch ready
