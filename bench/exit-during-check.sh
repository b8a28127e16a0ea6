#!/usr/bin/env bash
# How long the running application takes to end on SIGTERM while a check is reading: the sample
# Mac's `log` tool is made to hang for 25 s, and the signal comes once it has started. Prints
# each run's time from the signal to the end of the process, and the longest.
# Usage: bench/exit-during-check.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
work=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$build/examples/make-sample-mac" examples/sample-mac "$work/mac" >/dev/null
examples/sample-dates/apply.sh "$work/mac" >/dev/null
cat >"$work/mac/usr/bin/log" <<SCRIPT
#!/bin/sh
: > '$work/log-started'
exec sleep 25
SCRIPT
chmod 755 "$work/mac/usr/bin/log"
mkdir -p "$work/config/Quorvane" "$work/runtime"
chmod 700 "$work/runtime"
printf '[General]\nquorvane.backup.acceptedTermsVersion=2026-11-30.3\n' >"$work/config/Quorvane/Quorvane Ombrel.conf"

longest=0
for run in $(seq "$runs"); do
  rm -f "$work/log-started"
  env -i PATH=/usr/bin:/bin HOME="$work/home" TZ=Europe/Berlin LANG=en_US.UTF-8 \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen QUORVANE_ROOT="$work/mac" QUORVANE_HOME=/Users/ann \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
    "$build/src/app/quorvane-ombrel" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 300); do [ -e "$work/log-started" ] && break; sleep 0.1; done
  start=$(date +%s%N)
  kill -TERM "$app"
  wait "$app" || true
  ms=$((($(date +%s%N) - start) / 1000000))
  app=
  echo "run $run: ended ${ms} ms after SIGTERM"
  [ "$ms" -gt "$longest" ] && longest=$ms
done
echo "longest: ${longest} ms"
