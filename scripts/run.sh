#!/usr/bin/env bash
# Installs what is missing, builds the host, and runs it in the foreground (Ctrl-C stops it). On a
# machine without a display it first starts a private virtual display with a tray host, so the host
# still shows its icon there and serves phones.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target quorin

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp +extension RANDR >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
  trayer --edge top --align right --widthtype pixel --width 160 --height 32 >/dev/null 2>&1 &
  tray=$!
  sleep 0.5
  echo "No display: running on the virtual display $DISPLAY with a tray host"
  build/Velvane/quorin "$@" &
  host=$!
  # Signals to this script reach the host, which quits through its own routine.
  trap 'kill -TERM "$host" 2>/dev/null' INT TERM HUP
  set +e
  wait "$host"
  status=$?
  # A trapped signal ends the first wait early: wait for the host's own end.
  if kill -0 "$host" 2>/dev/null; then wait "$host"; status=$?; fi
  set -e
  kill "$tray" "$xvfb" 2>/dev/null || true
  exit "$status"
fi
exec build/Velvane/quorin "$@"
