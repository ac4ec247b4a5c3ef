#!/usr/bin/env bash
# Checks that a clean clone builds and passes ./test.sh on a fresh Debian
# release: a minimal root of RELEASE (debootstrap), given this machine's apt
# sources, apt proxy settings and trusted CAs, the committed HEAD cloned into
# it, and ./test.sh run there as root.
#
# Usage: sudo scripts/check-release.sh RELEASE [DIR]
#   RELEASE  a Debian suite name: bookworm (12), trixie (13) …
#   DIR      where the root is made (default: /var/tmp/swfscout-RELEASE); an
#            existing one is removed first, so that every run starts fresh.
#
# The pristine root that debootstrap makes (nothing installed in it yet, no
# clone, no build) is kept in $SWFSCOUT_ROOT_CACHE (default:
# /var/cache/swfscout/RELEASE) and copied for every run; remove that folder to
# make it anew. Needs debootstrap, about 3 GB of disk and some 10 minutes on 2
# cores, and the Debian mirror this machine's apt uses: without it the check
# says so and fails.
set -euo pipefail
release=${1:?usage: check-release.sh RELEASE [DIR]}
root=${2:-/var/tmp/swfscout-$release}
cache=${SWFSCOUT_ROOT_CACHE:-/var/cache/swfscout}/$release
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-release.sh: run as root (debootstrap and chroot need it)"; exit 2; }
command -v debootstrap >/dev/null || { echo "check-release.sh: apt-get install debootstrap first"; exit 2; }

# This machine's Debian mirror, the first one its apt sources name.
mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  grep -oE '^(URIs:|deb) +https?://[^ ]+' | grep -v security | head -n1 | awk '{print $2}' || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

unreachable() {
  echo "check-release.sh: the Debian mirror $mirror cannot be reached ($1):" \
    "Debian $release was not checked." >&2
  exit 1
}

mounts=()
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

remove_root() {
  for m in proc sys dev/shm dev/pts dev; do umount -l "$1/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$1"
}

# The pristine root, made once: debootstrap's work, marked complete only when it
# succeeded, so that a broken one is never reused.
if [ ! -f "$cache/.pristine" ]; then
  remove_root "$cache"
  mkdir -p "$(dirname "$cache")"
  echo "== debootstrap $release from $mirror into $cache"
  if ! debootstrap --variant=minbase --include=ca-certificates,git "$release" "$cache" "$mirror" \
    >"$cache.debootstrap.log" 2>&1; then
    tail -n 20 "$cache.debootstrap.log"
    if grep -qiE "Failed getting release file|couldn't download|could not resolve|connection (refused|timed out)|unable to (connect|fetch)" \
      "$cache.debootstrap.log"; then
      remove_root "$cache"
      unreachable "debootstrap could not download from it"
    fi
    remove_root "$cache"
    echo "check-release.sh: debootstrap failed; its log is $cache.debootstrap.log" >&2
    exit 1
  fi
  touch "$cache/.pristine"
else
  echo "== the pristine $release root from $cache"
fi

[ -e "$root" ] && remove_root "$root"
cp -a "$cache" "$root"
rm -f "$root/.pristine"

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

# The root a mount point of its own, private: tests that trust a test authority
# make a mount namespace of their own (tests/support/with_test_ca.sh), which
# unshare cannot do in a chroot whose root is no mount point.
mount --bind "$root" "$root"
mounts+=("$root")
mount --make-private "$root"
for m in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$m"
  mount --bind "/$m" "$root/$m"
  mounts+=("$root/$m")
done

in_root() {
  chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    ${no_proxy:+no_proxy=$no_proxy} "$@"
}

# The mirror answers the root, or nothing below could be told from a fault.
in_root apt-get update -q >"$root.apt-update.log" 2>&1 || {
  tail -n 5 "$root.apt-update.log"
  unreachable "apt-get update failed in the $release root"
}
if grep -qE '^(W|E): Failed to fetch' "$root.apt-update.log"; then
  grep -E '^(W|E): ' "$root.apt-update.log" | head -n 5
  unreachable "apt-get update could not fetch its lists"
fi

echo "== clean clone of $(git -C "$repo" rev-parse --short HEAD)"
git clone -q --no-local "$repo" "$root/src"

echo "== ./test.sh in $release"
start=$(date +%s)
status=0
in_root bash -c 'cd /src && ./test.sh' || status=$?
echo "== $release: ./test.sh exited $status after $(($(date +%s) - start)) s"
exit $status
