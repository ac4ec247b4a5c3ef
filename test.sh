#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the program's tests
# (the window ones under Xvfb when there is no display), then the search, HTTP
# and gateway tests under sanitizers and a one-minute fuzzing run.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ROOT/scripts/setup.sh"

install_missing_packages "${PROGRAM_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build
build_sanitized

# Qt WebEngine and Mesa leave files in the runtime folder; a folder of this run's own.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

status=0
rm -f "$BUILD_DIR/failed-tests.txt"
cd "$BUILD_DIR"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 || status=$?
else
  ctest --output-on-failure --timeout 600 || status=$?
fi
cd "$SANITIZE_DIR"
ctest --output-on-failure --timeout 600 || status=$?

# What failed, once more at the end, where a long run's log is read first.
if [ "$status" -ne 0 ]; then
  "$ROOT/scripts/failed-tests.sh" "$BUILD_DIR" "$SANITIZE_DIR" | tee "$BUILD_DIR/failed-tests.txt"
fi
exit $status
