#!/usr/bin/env bash
# Times the printout of the sample Mac with every application installed: `quorvane-status` and
# the application's `--print-status` against the floor (bench/print-status-floor.sh: the same
# tool runs and file reads by a shell script), taken in turns in the same run so all three see
# the same machine. Reports the median wall time, the ratio to the floor, the peak memory, and
# the share of the time spent in the fake tools (each tool timed on its own as often).
# Targets for quorvane-status: at most 1.25 times the floor, and at most 16 MB at its peak.
# Usage: bench/print-status.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
"$build/examples/make-sample-mac" examples/sample-mac "$sample/mac"
examples/sample-dates/apply.sh "$sample/mac"
export QUORVANE_ROOT="$sample/mac" QUORVANE_HOME=/Users/ann TZ=Europe/Berlin LANG=en_US.UTF-8

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
largest() { sort -g | tail -1; }

# wall seconds and peak resident kilobytes of one command, as "seconds kilobytes" (the clock is
# read around /usr/bin/time, whose own %e counts only whole hundredths)
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$sample/rss" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f", (e - s) / 1e9}') $(tail -1 "$sample/rss")"
}

: >"$sample/floor" && : >"$sample/status" && : >"$sample/whole"
for _ in $(seq "$runs"); do
  measure bench/print-status-floor.sh "$sample/mac" >>"$sample/floor"
  measure "$build/src/status/quorvane-status" >>"$sample/status"
  measure "$build/src/app/quorvane-ombrel" --print-status >>"$sample/whole"
done

tools=(
  "usr/bin/tmutil destinationinfo -X"
  "usr/bin/tmutil status -X"
  "Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc --history -c -d"
  "Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc --print-schedules -c -d"
  "Applications/Arq.app/Contents/Resources/arqc stats"
)
toolTotal=0
for entry in "${tools[@]}"; do
  : >"$sample/tool"
  case "$entry" in
    usr/bin/tmutil*) tool="$sample/mac/usr/bin/tmutil"; args=${entry#usr/bin/tmutil } ;;
    *ccc*) tool="$sample/mac/Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc"; args=${entry#*ccc } ;;
    *arqc*) tool="$sample/mac/Applications/Arq.app/Contents/Resources/arqc"; args=${entry#*arqc } ;;
  esac
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    measure "$tool" $args >>"$sample/tool"
  done
  toolTotal=$(awk -v a="$toolTotal" -v b="$(cut -d' ' -f1 "$sample/tool" | median)" 'BEGIN {print a + b}')
done

floor=$(cut -d' ' -f1 "$sample/floor" | median)
report() { # report NAME FILE
  local wall rss peak
  wall=$(cut -d' ' -f1 "$2" | median)
  rss=$(cut -d' ' -f2 "$2" | median)
  peak=$(cut -d' ' -f2 "$2" | largest)
  awk -v n="$1" -v w="$wall" -v f="$floor" -v r="$rss" -v p="$peak" 'BEGIN {
    printf "  %-28s %6.3f s  %5.2fx floor  peak %6.1f MB (largest %.1f MB)\n",
      n, w, (f > 0 ? w / f : 0), r / 1024, p / 1024 }'
}
echo "printout of the sample Mac, median of $runs runs taken in turns:"
awk -v f="$floor" -v r="$(cut -d' ' -f2 "$sample/floor" | median)" \
  'BEGIN { printf "  %-28s %6.3f s               peak %6.1f MB\n", "floor (shell script)", f, r / 1024 }'
report "quorvane-status" "$sample/status"
report "quorvane-ombrel --print-status" "$sample/whole"
wall=$(cut -d' ' -f1 "$sample/whole" | median)
echo "  fake tools      ${toolTotal} s (median of each tool's own run, summed)"
awk -v t="$toolTotal" -v w="$wall" 'BEGIN {printf "  tools share     %.0f%% of --print-status\n", (w > 0 ? 100 * t / w : 0)}'
