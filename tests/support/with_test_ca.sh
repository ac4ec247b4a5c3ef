#!/usr/bin/env bash
# Runs a command that trusts a test authority of its own, with no knob in the
# program: in a mount namespace of the command's own, a copy of the system's
# bundle with the authority added is bind-mounted over the system's bundle.
# The authority's key and certificate (a self-signed leaf for 127.0.0.1,
# localhost and the names below) are in $SWFSCOUT_TEST_TLS_DIR (key.pem,
# cert.pem), the SHA-256 of its key in $SWFSCOUT_TEST_SPKI (base64).
# With SWFSCOUT_TEST_HOSTS set (names, space-separated), a copy of /etc/hosts
# naming each 127.0.0.1 is bind-mounted over it there as well.
# Usage: with_test_ca.sh COMMAND [ARGUMENT…]
set -euo pipefail
bundle=/etc/ssl/certs/ca-certificates.crt
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
names="IP:127.0.0.1,DNS:localhost"
for name in ${SWFSCOUT_TEST_HOSTS:-}; do names+=",DNS:$name"; done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj "/CN=swfscout test" \
  -addext "subjectAltName=$names" 2>/dev/null
cat "$bundle" "$dir/cert.pem" >"$dir/bundle.crt"
export SWFSCOUT_TEST_TLS_DIR=$dir
# Its key's hash, as Chromium's --ignore-certificate-errors-spki-list takes it.
SWFSCOUT_TEST_SPKI=$(openssl x509 -in "$dir/cert.pem" -pubkey -noout |
  openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
export SWFSCOUT_TEST_SPKI
cp /etc/hosts "$dir/hosts"
for name in ${SWFSCOUT_TEST_HOSTS:-}; do echo "127.0.0.1 $name" >>"$dir/hosts"; done
if [ "$(id -u)" -eq 0 ]; then namespace=(unshare -m); else namespace=(unshare -rm); fi
"${namespace[@]}" sh -c 'mount --bind "$0" "$1" && mount --bind "$2" /etc/hosts && shift 2 && exec "$@"' \
  "$dir/bundle.crt" "$bundle" "$dir/hosts" "$@"
