#!/usr/bin/env bash
# Installs what is missing, builds the host, and runs it in the foreground (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target quorin
exec build/Velvane/quorin "$@"
