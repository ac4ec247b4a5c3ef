#!/usr/bin/env bash
# Checks that a clean clone builds and passes ./test.sh on a fresh Debian
# release: makes a minimal root of RELEASE with debootstrap, gives it this
# machine's apt sources, apt proxy settings and trusted CAs, clones the
# committed HEAD into it and runs ./test.sh there as root.
#
# Usage: sudo scripts/check-release.sh RELEASE [DIR]
#   RELEASE  a Debian suite name: bookworm (12), trixie (13) …
#   DIR      where the root is made (default: /var/tmp/swfscout-RELEASE); an
#            existing one is removed first, so that every run starts fresh.
# Needs debootstrap, about 3 GB of disk and some 10 minutes on 2 cores.
set -euo pipefail
release=${1:?usage: check-release.sh RELEASE [DIR]}
root=${2:-/var/tmp/swfscout-$release}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-release.sh: run as root (debootstrap and chroot need it)"; exit 2; }
command -v debootstrap >/dev/null || { echo "check-release.sh: apt-get install debootstrap first"; exit 2; }

# This machine's Debian mirror, the first one its apt sources name.
mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  grep -oE '^(URIs:|deb) +https?://[^ ]+' | grep -v security | head -n1 | awk '{print $2}' || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

mounts=()
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -e "$root" ]; then
  for m in proc sys dev/shm dev/pts dev; do umount -l "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
fi
echo "== debootstrap $release from $mirror into $root"
debootstrap --variant=minbase --include=ca-certificates,git "$release" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log"; exit 1; }

# What this machine trusts and how it reaches its mirror.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
for conf in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do # proxy settings only
  [ -f "$conf" ] && grep -qi 'proxy' "$conf" && cp "$conf" "$root/etc/apt/apt.conf.d/"
done
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

for m in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$m"
  mount --bind "/$m" "$root/$m"
  mounts+=("$root/$m")
done

echo "== clean clone of $(git -C "$repo" rev-parse --short HEAD)"
git clone -q --no-local "$repo" "$root/src"

echo "== ./test.sh in $release"
start=$(date +%s)
status=0
chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
  ${no_proxy:+no_proxy=$no_proxy} bash -c 'cd /src && ./test.sh' || status=$?
echo "== $release: ./test.sh exited $status after $(($(date +%s) - start)) s"
exit $status
