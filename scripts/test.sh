#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need, and runs every test:
# the normal build, the address and undefined-behaviour sanitizer build, the thread sanitizer
# build of the concurrent suites, and each fuzz target for a bounded time, each
# starting from its committed seed corpus (fuzz/corpus/<target>).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DQUORIN_WERROR=ON "$@" >/dev/null
}

echo "== build"
configure build
cmake --build build -j "$jobs"

echo "== build (address + undefined-behaviour sanitizers)"
configure build-asan -DQUORIN_SANITIZE=address,undefined -DQUORIN_BUILD_BENCH=OFF -DQUORIN_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"

echo "== build (thread sanitizer)"
configure build-tsan -DQUORIN_SANITIZE=thread -DQUORIN_BUILD_BENCH=OFF -DQUORIN_BUILD_APP=OFF
# The concurrent suites only: the integration suites spend their time inside Qt, GLib, libxcb and
# libpulse, which are not built with the sanitizer, so its reports there are about code it cannot see.
cmake --build build-tsan -j "$jobs" --target concurrent_suites

echo "== build (fuzz targets)"
# Warnings are enforced by the g++ builds; clang's own set is not made fatal here.
configure build-fuzz -DQUORIN_WERROR=OFF -DQUORIN_FUZZ=ON -DQUORIN_BUILD_APP=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs" --target fuzzers

source scripts/services.sh
trap quorin_services_stop EXIT
quorin_services_start

status=0
echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure || status=1
echo "== tests under address + undefined-behaviour sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
echo "== concurrent tests under thread sanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan -j "$jobs" -L concurrent --output-on-failure --no-tests=ignore || status=1

echo "== fuzzing (bounded, all targets at once)"
fuzz_seconds=${QUORIN_FUZZ_SECONDS:-30}
fuzz_dir=$(mktemp -d)
fuzz_pids=()
for f in build-fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "$fuzz_dir/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$fuzz_dir/$name/"
  ( "$f" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=0 "$fuzz_dir/$name" \
      >"$fuzz_dir/$name.log" 2>&1; echo $? >"$fuzz_dir/$name.rc" ) &
  fuzz_pids+=($!)
done
# Only the fuzzers: the services started above are background jobs of this shell too.
for pid in "${fuzz_pids[@]}"; do wait "$pid" || true; done
for rc in "$fuzz_dir"/*.rc; do
  [ -f "$rc" ] || continue
  name=$(basename "$rc" .rc)
  if [ "$(cat "$rc")" = 0 ]; then
    echo "$name: no crash in $fuzz_seconds s"
  else
    echo "$name: FAILED"; tail -40 "$fuzz_dir/$name.log"; status=1
  fi
done
rm -rf "$fuzz_dir"

if [ $status -eq 0 ]; then echo "all test runs passed"; else echo "some test runs FAILED"; fi
exit $status
