#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers and runs every test,
# then builds the shipped configuration.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
jobs="$(nproc)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# LeakSanitizer's exit scan now and then crashes in a process whose GL
# driver threads are still winding down ("Tracer caught signal 11"): a test
# that failed runs again, up to three times; a fault that is real fails every time.
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:3)
cmake --preset default
cmake --build --preset default -j "$jobs"
