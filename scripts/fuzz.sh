#!/usr/bin/env bash
# Builds the fuzz targets of the wire parsers with Debian's clang (libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from its seed inputs.  Fails when a target crashes
# or finds a fault.
#
#   scripts/fuzz.sh [target...]      (no target: all of them)
#   FUZZ_SECONDS=<n>                 run time per target (default 60)
#
# A target is one line of the table below: its name, its sources (relative
# to the repository; a small build of the parser alone, no CMake tree) and
# its directory of seed inputs.  Inputs that the fuzzer finds go to
# build/fuzz/<target>/corpus, crash inputs to build/fuzz/<target>/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

declare -A FUZZ_SOURCES FUZZ_SEEDS
FUZZ_SOURCES[serial_parser]="spectrometer/link/tests/serial_parser_fuzz.cpp spectrometer/link/message.cpp"
FUZZ_SEEDS[serial_parser]="spectrometer/link/tests/serial_fuzz_seeds"
FUZZ_SOURCES[usb_parser]="spectrometer/link/tests/usb_parser_fuzz.cpp spectrometer/link/message.cpp"
FUZZ_SEEDS[usb_parser]="spectrometer/link/tests/usb_fuzz_seeds"
FUZZ_SOURCES[fennick_config_walk]="fennick/tests/config_walk_fuzz.cpp fennick/config_walk.cpp"
FUZZ_SEEDS[fennick_config_walk]="fennick/tests/config_walk_fuzz_seeds"
FUZZ_SOURCES[hx110_answer]="spectrometer/hx110/tests/answer_fuzz.cpp spectrometer/hx110/protocol.cpp spectrometer/hx110/device_record.cpp spectrometer/link/message.cpp"
FUZZ_SEEDS[hx110_answer]="spectrometer/hx110/tests/answer_fuzz_seeds"

CLANGXX="${CLANGXX:-clang++-14}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
FLAGS=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$ROOT")

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(printf '%s\n' "${!FUZZ_SOURCES[@]}" | sort)
fi

for target in "${targets[@]}"; do
  if [ -z "${FUZZ_SOURCES[$target]+set}" ]; then
    echo "fuzz.sh: unknown target $target (known: ${!FUZZ_SOURCES[*]})" >&2
    exit 2
  fi
  out="$ROOT/build/fuzz/$target"
  mkdir -p "$out/corpus"
  sources=()
  for s in ${FUZZ_SOURCES[$target]}; do sources+=("$ROOT/$s"); done
  echo "fuzz.sh: building $target"
  "$CLANGXX" "${FLAGS[@]}" "${sources[@]}" -o "$out/$target"
  echo "fuzz.sh: running $target for ${SECONDS_PER_TARGET} s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus" "$ROOT/${FUZZ_SEEDS[$target]}"
done
