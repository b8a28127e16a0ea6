#!/usr/bin/env bash
# Builds the program and makes the bundled sample Mac with dates relative to now, then starts the
# menu-bar application on it, with a state folder and settings file of its own under the build
# folder, so a new user sees the terms first and the user's own files are untouched.
# --print-status prints the sample Mac's status instead (and so does a machine with no display).
# --linux does the same with the sample Linux machine (examples/sample-linux) instead of the Mac.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=0
print=0
for arg in "$@"; do
  case "$arg" in
  --linux) linux=1 ;;
  --print-status) print=1 ;;
  esac
done
scripts/install-deps.sh
build=${QUORVANE_BUILD_DIR:-build}
# A build folder that is already configured (CI passes the tested one) is used as it is.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DQUORVANE_TESTS=OFF -DQUORVANE_BENCHMARKS=OFF >/dev/null
fi
if ((linux)); then
  cmake --build "$build" -j"$(nproc)" --target quorvane-ombrel >/dev/null
  sample="$build/sample-linux"
  examples/make-sample-linux.sh examples/sample-linux "$sample"
  export QUORVANE_ROOT="$sample" QUORVANE_HOME=/home/ann QUORVANE_MACHINE=linux
  machine="the sample Linux machine"
else
  cmake --build "$build" -j"$(nproc)" --target quorvane-ombrel make-sample-mac >/dev/null
  sample="$build/sample-mac"
  "$build/examples/make-sample-mac" examples/sample-mac "$sample"
  examples/sample-dates/apply.sh "$sample"
  export QUORVANE_ROOT="$sample" QUORVANE_HOME=/Users/ann
  machine="the sample Mac"
fi

if ((print)); then
  exec "$build/src/app/quorvane-ombrel" --print-status
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  "$build/src/app/quorvane-ombrel" --print-status
  echo
  echo "No display here, so this is the printout. On a desktop, scripts/demo.sh starts the"
  echo "application itself (or run it under Xvfb: xvfb-run scripts/demo.sh${*:+ $*})."
  exit 0
fi
# The demo's own state and settings, beside the sample machine.
demo="$(cd "$build" && pwd)/demo-home"
mkdir -p "$demo/data" "$demo/config"
echo "Starting Quorvane Ombrel on $machine (state in $demo); quit it from its menu."
XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" exec "$build/src/app/quorvane-ombrel"
