#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
# --sanitize builds in a separate folder with AddressSanitizer and UndefinedBehaviorSanitizer.
# --build-only builds and stops before the tests (CI builds the next step while tests run).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0 build_only=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --build-only) build_only=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--build-only]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
build=${QUORVANE_BUILD_DIR:-build-test}
# Line tables only (-g1): backtraces and profiles keep file and line, and the optimised build
# skips the costly tracking of every variable's location.
options=(-DQUORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if ((sanitize)); then
  build=${QUORVANE_BUILD_DIR:-build-sanitize}
  options=(-DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_BENCHMARKS=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"${QUORVANE_JOBS:-$(nproc)}"
((build_only)) && exit 0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
