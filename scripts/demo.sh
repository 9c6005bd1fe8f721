#!/usr/bin/env bash
# The demonstration: builds the system and runs its main roads on built-in
# defaults.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"

cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build/release" -j "$JOBS" >/dev/null
"$ROOT/build/release/bin/system-demo" "$ROOT/build/release/lib"

# The host's road to the evaluation engine, through a real JVM.
echo
java -Djava.library.path="$ROOT/build/release/lib" -cp "$ROOT/build/release/host/host.jar" demo.Demo

# The host's road to the operating-system services, with a registry of its own.
echo
registry="$(mktemp -d)"
trap 'rm -rf "$registry"' EXIT
SYSTEM_REGISTRY_ROOT="$registry" \
  java -Djava.library.path="$ROOT/build/release/lib" -cp "$ROOT/build/release/host/host.jar" demo.SystemDemo

# The road to the instruments, on the simulated USB bus with two instruments
# of the instrument model (chosen explicitly): the host's classes, then a C
# program.
echo
lib="$ROOT/build/release/lib"
SYSTEM_USB_BACKEND=sim SYSTEM_USB_SIM_MODULES="$lib/libinstrument_sim.so" SYSTEM_SIM_INSTRUMENTS=2 \
  SYSTEM_SIM_INSTRUMENT_EVENTS=1 SYSTEM_REGISTRY_ROOT="$registry" \
  java -Djava.library.path="$lib" \
    -cp "$ROOT/build/release/host/host.jar:$ROOT/build/release/fennick/demo/fennick_demo.jar" InstrumentDemo
SYSTEM_USB_BACKEND=sim SYSTEM_USB_SIM_MODULES="$lib/libinstrument_sim.so" SYSTEM_REGISTRY_ROOT="$registry" \
  "$ROOT/build/release/bin/fennick-demo"
