#!/usr/bin/env bash
# Runs the fuzz targets, one per core at a time: scripts/fuzz.sh [--build-only] [SECONDS] [TARGET...]
# SECONDS per target (default 60); all targets unless some are named. Builds them with clang
# (QUORVANE_FUZZ=ON) in build-fuzz, runs each on its corpus (build-fuzz/corpus/<target>, grown
# from the seeds and regressions) and saves any crash, leak, time-out or out-of-memory input under
# fuzz/findings/<target>/. Exits with status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each target's length limit: a little over its largest seed, or what the format plausibly needs.
declare -A maxLen=(
  [property_list]=65536 [timemachine_settings]=65536 [tmutil]=16384 [log_ndjson]=65536
  [dates]=128 [keyed_archive]=65536 [ccc]=16384 [arq]=16384 [backblaze]=4096
  [superduper]=16384 [vorta_log]=16384 [vorta_db]=98304 [duplicati_db]=65536
  [preferences_json]=16384 [history_json]=65536 [secrets_json]=4096 [update_feed]=8192
  [offmac_request]=4096 [local_model]=16384 [timeshift_json]=8192 [timeshift_info]=2048
  [backintime_config]=16384 [systemctl_show]=16384 [journal_json]=65536 [dejadup_keyfile]=8192
  [pika_backup]=16384
)
order=(property_list timemachine_settings tmutil log_ndjson dates keyed_archive ccc arq backblaze
  superduper vorta_log vorta_db duplicati_db preferences_json history_json secrets_json
  update_feed offmac_request local_model timeshift_json timeshift_info backintime_config
  systemctl_show journal_json dejadup_keyfile pika_backup)

seconds=60
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${order[@]}")
for target in "${targets[@]}"; do
  [ -n "${maxLen[$target]:-}" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done

scripts/install-deps.sh --fuzz
build=${QUORVANE_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF \
  -DQUORVANE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  >/dev/null
cmake --build "$build" -j"${QUORVANE_JOBS:-$(nproc)}" --target fuzz_targets >/dev/null
((build_only)) && exit 0

# A smaller quarantine keeps the sanitizer's own memory well inside the 512 MB limit.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz_one TARGET: fuzzes one target for the given time on one core and writes its summary line
# to $build/logs/TARGET.summary; the exit status says whether it found something.
fuzz_one() {
  local target=$1
  local corpus="$build/corpus/$target" seeds="$build/seeds/$target"
  local findings="fuzz/findings/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$seeds" "$findings" "$(dirname "$log")"
  # Fixtures named in seeds/<target>.list are copied, so libFuzzer sees only folders.
  if [ -f "fuzz/seeds/$target.list" ]; then
    while IFS= read -r path; do
      [ -n "$path" ] && cp -r "$path" "$seeds/"
    done <"fuzz/seeds/$target.list"
  fi
  local inputs=("$corpus" "$seeds") folder
  for folder in "fuzz/seeds/$target" "fuzz/regressions/$target"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  local status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=5 \
    -max_len="${maxLen[$target]}" -dict="fuzz/dictionaries/$target.dict" \
    -artifact_prefix="$findings/" -print_final_stats=1 "${inputs[@]}" >"$log" 2>&1 || status=$?
  figure() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  printf '%-22s %4ss  executions %10s  exec/s %7s  corpus %6s  slowest %ss  peak %s MB  %s\n' \
    "$target" "$seconds" "$(figure number_of_executed_units)" "$(figure average_exec_per_sec)" \
    "$(find "$corpus" -type f | wc -l)" "$(figure slowest_unit_time_sec)" "$(figure peak_rss_mb)" \
    "$([ "$status" -eq 0 ] && echo ok || echo "FOUND something, see $log")" >"$build/logs/$target.summary"
  rmdir "$findings" 2>/dev/null || true
  return "$status"
}

# Each target runs alone on one core for its full time; as many run side by side as there are
# cores (QUORVANE_FUZZ_JOBS), so the run takes 1/cores of the time with the same fuzzing per target.
parallel=${QUORVANE_FUZZ_JOBS:-$(nproc)}
mkdir -p "$build/logs"
declare -A pids=()
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  fuzz_one "$target" &
  pids[$target]=$!
done
found=()
for target in "${targets[@]}"; do
  wait "${pids[$target]}" || found+=("$target")
  cat "$build/logs/$target.summary"
done
if ((${#found[@]})); then
  echo "fuzzing found inputs to mend in: ${found[*]} (saved under fuzz/findings/)" >&2
  exit 1
fi
