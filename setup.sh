#!/usr/bin/env bash
# Sets up a Debian 12 machine for Pontis, builds it, and then either runs the
# test host on the sample page (`./setup.sh run`) or runs every test in three
# configurations, plain, ASan+UBSan and ThreadSanitizer (`./setup.sh test`),
# or builds the fuzz targets with clang and runs each for a while
# (`./setup.sh fuzz [SECONDS]`, 60 by default). Safe to run again.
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
# Only the fuzz targets need clang and its runtimes.
if [ "$mode" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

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

# fail_on_reports <dir> <what>: exits when a sanitizer wrote a report (a
# warning, an error, a crash it caught) into <dir>, whatever the tests said.
fail_on_reports() {
  local found
  found="$(grep -rlE "(WARNING|ERROR|FATAL): (ThreadSanitizer|AddressSanitizer|LeakSanitizer)|runtime error:|Sanitizer: CHECK failed" "$1" || true)"
  [ -z "$found" ] && return 0
  echo "$2 reports:" >&2
  for f in $found; do cat "$f" >&2; done
  exit 1
}

install_missing

case "$mode" in
  run)
    build "$root/build"
    exec "$root/build/Orvanta.app/Contents/MacOS/Orvanta" --time-limit 5 "$@"
    ;;
  test)
    # Sanitizer reports also go to files: a renderer process's report does not
    # always fail the test that started it, and any report fails the run.
    build "$root/build"
    ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
    build "$root/build-sanitize" -DPONTIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    reports="$root/build-sanitize/sanitizer-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    status=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
      ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure || status=$?
    fail_on_reports "$reports" "AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
    [ "$status" -eq 0 ] || exit "$status"
    # A data race fails the test that met it (the executables also carry
    # these options, so a direct run fails the same way). Pages run many
    # times slower here, so a test that timed out on a loaded machine runs
    # once more; one that failed otherwise (a report, a crash) does not.
    build "$root/build-tsan" -DPONTIS_TSAN=ON
    reports="$root/build-tsan/tsan-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    status=0
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report" \
      ctest --test-dir "$root/build-tsan" -j "$jobs" --output-on-failure --repeat after-timeout:2 ||
      status=$?
    fail_on_reports "$reports" "ThreadSanitizer"
    exit "$status"
    ;;
  fuzz)
    # Each target runs for the given time on its corpus (kept in the build
    # tree) and its seeds. A finding stops the run and is written to
    # build-fuzz/fuzz-findings/; once mended, it belongs in fuzz/cases/<target>/,
    # which the normal tests replay.
    seconds="${1:-60}"
    dir="$root/build-fuzz"
    CC=clang CXX=clang++ build "$dir" -DPONTIS_WERROR=OFF -DPONTIS_FUZZ=ON -DPONTIS_SANITIZE=ON
    mkdir -p "$dir/fuzz-findings"
    failed=()
    for target in pipe_decoder json_reader window_commands page_values; do
      mkdir -p "$dir/fuzz-corpus/$target" "$root/fuzz/seeds/$target" "$root/fuzz/cases/$target"
      echo "== $target, $seconds s"
      # The script engine's own heap would make leak checks after each input
      # slow and noisy; leaks are still looked for when each run ends.
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -detect_leaks=0 \
        -print_final_stats=1 -artifact_prefix="$dir/fuzz-findings/$target-" \
        "$dir/fuzz-corpus/$target" "$root/fuzz/seeds/$target" "$root/fuzz/cases/$target" ||
        failed+=("$target")
    done
    if [ ${#failed[@]} -ne 0 ]; then
      echo "findings in: ${failed[*]} (see $dir/fuzz-findings)" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 [run|test|fuzz [SECONDS]]" >&2
    exit 2
    ;;
esac
