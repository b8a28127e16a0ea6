#!/usr/bin/env bash
# Times the test build (scripts/test.sh --build-only: configure and build) in a folder of its own:
#   1. a clean build with the compiler cache off;
#   2. the rebuild after touching one core header (each HEADER given, default two: the date type
#      that nearly every file includes, and a record that the readers and rules share);
#   3. with --warm, a clean build in a second folder from a cache filled by a first build, as a
#      fresh clone on a machine that built before sees it.
# bench/build-times.sh [--warm] [HEADER...]; QUORVANE_JOBS sets the parallel jobs (default: cores).
# Each line gives the wall time and the processor time (user + system) of all the processes.
set -euo pipefail
cd "$(dirname "$0")/.."
warm=0
if [ "${1:-}" = "--warm" ]; then
  warm=1
  shift
fi
headers=("$@")
((${#headers[@]})) || headers=(src/core/base/Date.h src/core/othertools/ToolStatus.h)
jobs=${QUORVANE_JOBS:-$(nproc)}
scratch=$(mktemp -d /tmp/quorvane-build-times.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

timed() { # timed LABEL COMMAND...: runs the command and prints its times
  local label=$1
  shift
  local out="$scratch/time.txt"
  /usr/bin/time -f '%e %U %S' -o "$out" "$@" >"$scratch/log.txt" 2>&1 ||
    { cat "$scratch/log.txt"; exit 1; }
  read -r wall user system <"$out"
  printf '%-52s wall %7.1f s   cpu %7.1f s\n' "$label" "$wall" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

build() { echo env QUORVANE_BUILD_DIR="$scratch/$1" QUORVANE_JOBS="$jobs" scripts/test.sh --build-only; }

export CCACHE_DISABLE=1
timed "clean build, no cache (-j$jobs)" $(build clean)
for header in "${headers[@]}"; do
  touch "$header"
  timed "rebuild after touching $header" $(build clean)
done
rm -rf "$scratch/clean"
if ((warm)); then
  unset CCACHE_DISABLE
  export CCACHE_DIR="$scratch/cache"
  timed "clean build, filling an empty cache" $(build first)
  rm -rf "$scratch/first"
  timed "clean build, warm cache" $(build second)
fi
