#!/usr/bin/env bash
# Installs what the program needs, builds it, and starts SWF Scout.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ROOT/scripts/setup.sh"

install_missing_packages "${PROGRAM_PACKAGES[@]}"
build_program

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built: $BUILD_DIR/bin/swfscout. There is no display here to show its window on."
  echo "Start it from a desktop session. (xvfb-run -a $BUILD_DIR/bin/swfscout runs it on a"
  echo "virtual display that nobody can see: useful for scripted checks, not to use it.)"
  exit 0
fi
exec "$BUILD_DIR/bin/swfscout" "$@"
