#!/usr/bin/env bash
# Builds the benchmarks optimised, in a tree of their own, and runs them:
#   bench/run.sh [--quick] [--no-helper] [--conversion-only] [--records N]
#   bench/run.sh --window-messages|--eval|--new-function SECONDS [--same-text]
#   bench/run.sh --peer-limits
# PONTIS_BENCH_BUILD_DIR picks another build tree (default: build-bench).
# Figures depend on the machine's load: run it on a quiet machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${PONTIS_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ "${1:-}" = --peer-limits ]; then
  cmake --build "$dir" --target peer_limits_bench
  exec "$dir/bench/peer_limits_bench"
fi
cmake --build "$dir" --target bridge_bench
exec "$dir/bench/bridge_bench" "$@"
