#!/usr/bin/env bash
# Runs a command that trusts a test authority of its own, with no knob in the
# program: in a mount namespace of the command's own, a copy of the system's
# bundle with the authority added is bind-mounted over the system's bundle.
# The authority's key and certificate (a self-signed leaf for 127.0.0.1 and
# localhost) are in $SWFSCOUT_TEST_TLS_DIR (key.pem, cert.pem).
# Usage: with_test_ca.sh COMMAND [ARGUMENT…]
set -euo pipefail
bundle=/etc/ssl/certs/ca-certificates.crt
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj "/CN=swfscout test" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
cat "$bundle" "$dir/cert.pem" >"$dir/bundle.crt"
export SWFSCOUT_TEST_TLS_DIR=$dir
if [ "$(id -u)" -eq 0 ]; then namespace=(unshare -m); else namespace=(unshare -rm); fi
"${namespace[@]}" sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$dir/bundle.crt" "$bundle" "$@"
