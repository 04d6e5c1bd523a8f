#!/usr/bin/env bash
# Sets up a Debian 12 machine for Pontis, builds it, and then either runs the
# test host on the sample page (`./setup.sh run`) or runs every test, with
# and without the sanitizers (`./setup.sh test`). Safe to run again.
set -euo pipefail

mode="${1:-run}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libsqlite3-dev libzip-dev libcurl4-openssl-dev
  libjavascriptcoregtk-4.1-dev
  libpng-dev libjpeg-dev libssl-dev
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {  # build <dir> [cmake options...]
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja -DPONTIS_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

install_missing

case "$mode" in
  run)
    build "$root/build"
    exec "$root/build/Orvanta.app/Contents/MacOS/Orvanta" --time-limit 5 "$@"
    ;;
  test)
    build "$root/build"
    ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
    build "$root/build-sanitize" -DPONTIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
