#!/usr/bin/env bash
# Builds everything and runs all tests: the plain build (native and JVM
# tests) and a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (native tests).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"

cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build/release" -j "$JOBS"
ctest --test-dir "$ROOT/build/release" --output-on-failure -j "$JOBS" --timeout 300

cmake -S "$ROOT" -B "$ROOT/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DSYSTEM_SANITIZE=ON -DSYSTEM_BENCHMARKS=OFF
cmake --build "$ROOT/build/sanitize" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$ROOT/build/sanitize" --output-on-failure -j "$JOBS" --timeout 600
