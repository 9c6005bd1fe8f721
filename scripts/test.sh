#!/usr/bin/env bash
# Checks the C and C++ files against .clang-format, then builds everything and
# runs all tests once each: the plain build (native and JVM
# tests), a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer (native tests) and a third with ThreadSanitizer
# (the native tests labelled "threaded", of the folders that have such tests;
# the platform layer is always built).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/check_format.sh"

cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build/release" -j "$JOBS"
ctest --test-dir "$ROOT/build/release" --output-on-failure -j "$JOBS" --timeout 300

cmake -S "$ROOT" -B "$ROOT/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DSYSTEM_SANITIZE=ON -DSYSTEM_BENCHMARKS=OFF
cmake --build "$ROOT/build/sanitize" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$ROOT/build/sanitize" --output-on-failure -j "$JOBS" --timeout 600

TSAN_FOLDERS="spectrometer;prismol;fennick;oskelt;simulators;evaluation/calibrated;evaluation/nerrith;evaluation/curvix"
cmake -S "$ROOT" -B "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYSTEM_TSAN=ON -DSYSTEM_BENCHMARKS=OFF \
  -DSYSTEM_ONLY="$TSAN_FOLDERS"
cmake --build "$ROOT/build/tsan" -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$ROOT/build/tsan" -L threaded --output-on-failure -j "$JOBS" --timeout 600

# The fuzz targets of the wire parsers, each for a bounded time.
"$ROOT/scripts/fuzz.sh"
