# Shared by run.sh and test.sh: install what is missing, then configure and build.
# Sourced, not run; expects ROOT to be the repository's top folder.

BUILD_DIR=${BUILD_DIR:-$ROOT/build}
SANITIZE_DIR=${SANITIZE_DIR:-$ROOT/build-sanitize}

# What the program needs to build and run (Debian 12 and 13). An entry "a|b"
# takes the first of its packages that the release has: Debian 13 moved Qt's
# SVG plug-ins (the window's icon) into qt6-svg-plugins, which 12 lacks.
PROGRAM_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-webengine-dev libqt6svg6 "qt6-svg-plugins|libqt6svg6"
  libcurl4-openssl-dev libssl-dev libexpat1-dev libicu-dev libpsl-dev libnghttp2-dev
  fonts-noto-cjk
)
# What the tests and benchmarks add.
TEST_PACKAGES=(
  git libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev haxe openssl
  clang libclang-rt-dev
  xvfb xauth xdotool libxcb1-dev
  desktop-file-utils lintian appstream
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# install_missing_packages PACKAGE…: installs those not installed yet, with
# Debian's nodejs and npm where no npm is on PATH (it often comes from outside Debian).
install_missing_packages() {
  local missing=() choices=() entry p updated=
  for entry in "$@"; do
    IFS='|' read -r -a choices <<<"$entry"
    local have=
    for p in "${choices[@]}"; do is_installed "$p" && have=1 && break; done
    [ -n "$have" ] && continue
    if [ ${#choices[@]} -gt 1 ]; then # the first one this release has
      [ -n "$updated" ] || { as_root apt-get update -q >/dev/null; updated=1; }
      for p in "${choices[@]}"; do
        apt-cache show "$p" >/dev/null 2>&1 && { missing+=("$p"); break; }
      done
    else
      missing+=("$entry")
    fi
  done
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing from Debian: ${missing[*]}"
  [ -n "$updated" ] || as_root apt-get update -q
  # Unattended: a configuration file the user changed is kept, without asking.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
}

# Ruffle, the Flash player the view uses, comes from the npm registry over
# HTTPS (pinned by package-lock.json). Installed here, before the build, by the
# build's own step (cmake/InstallRuffle.cmake), so that a failure is told once
# in plain words instead of in the middle of the build.
fetch_ruffle() {
  local log
  log=$(cmake -DSOURCE="$ROOT" -DNPM_DIR="$1/npm" -DNPM=npm -P "$ROOT/cmake/InstallRuffle.cmake" 2>&1) &&
    return 0
  sed -n '/^Could not download/,/^CMake Error/p' <<<"$log" | grep -v '^CMake Error' >&2
  return 1
}

# build_in DIR [cmake options…]: configures DIR with these options, then builds it.
build_in() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$ROOT" -B "$dir" "${generator[@]}" "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}

# The program alone.
build_program() {
  fetch_ruffle "$BUILD_DIR"
  build_in "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWFSCOUT_TESTS=OFF -DSWFSCOUT_BENCH=OFF
}

# The program, its tests and its benchmarks.
build() {
  fetch_ruffle "$BUILD_DIR"
  build_in "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWFSCOUT_TESTS=ON -DSWFSCOUT_BENCH=ON
}

# The search pipeline and the HTTP client with their tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the fuzzer; clang, no window.
build_sanitized() {
  CC=clang CXX=clang++ build_in "$SANITIZE_DIR" -DCMAKE_BUILD_TYPE=Debug \
    -DSWFSCOUT_GUI=OFF -DSWFSCOUT_BENCH=OFF -DSWFSCOUT_SANITIZE=ON -DSWFSCOUT_FUZZ=ON
}
