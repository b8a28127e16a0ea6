#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (Debian 12; the
# X server, window manager, tray, notification daemon and X tools are for the desktop test;
# Prometheus's promtool and node_exporter check the metrics and the example alerting rules);
# --fuzz adds clang and libFuzzer for the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ccache mold
  libplist-dev libsqlite3-dev nlohmann-json3-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales tzdata sqlite3 procps time
  qt6-base-dev libgl-dev dbus dbus-daemon
  libcurl4-openssl-dev
  xvfb openbox tint2 dunst xdotool x11-utils
  prometheus prometheus-node-exporter
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The tests start node_exporter themselves, on a loopback port; the services these packages
  # start on every address are stopped and left off when this script installed them.
  services=()
  for p in prometheus prometheus-node-exporter; do
    if [[ " ${missing[*]} " == *" $p "* ]]; then services+=("$p.service"); fi
  done
  if ((${#services[@]})) && [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "${services[@]}" >/dev/null 2>&1 || true
  fi
fi
