#!/usr/bin/env bash
# The demonstration: builds what it runs (the target `demonstration`: the
# libraries, device models, demonstration programs and host classes; the
# tests and benchmarks are left to scripts/test.sh, which builds them into
# the same tree) and runs the system's main roads on built-in defaults.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"

cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build/release" --target demonstration -j "$JOBS" >/dev/null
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

# The road to the older spectrometers: the HX110 model's program on a pty,
# mapped as COM1; a C program finds, activates and measures it.
echo
bin="$ROOT/build/release/bin"
simOut="$(mktemp)"
"$bin/hx110-sim" --serial DEMO11001 >"$simOut" &
simPid=$!
trap 'kill "$simPid" 2>/dev/null || true; rm -rf "$registry" "$simOut"' EXIT
for _ in $(seq 50); do [ -s "$simOut" ] && break; sleep 0.1; done
SYSTEM_USB_BACKEND=sim SYSTEM_SERIAL_PORTS="COM1=$(head -n 1 "$simOut")" SYSTEM_REGISTRY_ROOT="$registry" \
  "$bin/hx110-demo" 1

# The road to the newer spectrometers: the HX2040 model's program on a pty,
# mapped as COM5; a C program lists, activates and measures it, then the
# model's program is ended.
echo
sim2040Out="$(mktemp)"
"$bin/hx2040-sim" --serial DEMO20401 >"$sim2040Out" &
sim2040Pid=$!
trap 'kill "${simPid:-}" "$sim2040Pid" 2>/dev/null || true; rm -rf "$registry" "${simOut:-}" "$sim2040Out"' EXIT
for _ in $(seq 50); do [ -s "$sim2040Out" ] && break; sleep 0.1; done
SYSTEM_USB_BACKEND=sim SYSTEM_SERIAL_PORTS="COM5=$(head -n 1 "$sim2040Out")" SYSTEM_REGISTRY_ROOT="$registry" \
  "$bin/hx2040-demo" 5
kill "$sim2040Pid"
wait "$sim2040Pid" 2>/dev/null || true

# The bridge's road in a Java host: a simulated HX2040 and a two-channel
# HX110 on the JVM's own simulated USB bus, listed, reserved and activated
# through the bridge's natives; dark, reference and a sample letting a
# quarter of the light through, with transmittance and absorbance and a
# measuring point (the HX110 on its second channel); then a calibration of
# the HX2040 on a line lamp.  Like every road here, at the libraries' and the
# bridge's default timing.
echo
SYSTEM_USB_BACKEND=sim SYSTEM_REGISTRY_ROOT="$registry" SYSTEM_SERIAL_PORTS= \
  java -Djava.library.path="$lib" \
    -cp "$ROOT/build/release/host/host.jar:$ROOT/build/release/simulators/control/spectrometer_demo.jar" \
    SpectrometerDemo "$ROOT/simulators/control/demo/quiet-log.xml" "$registry" |
    grep -v -e 'konnte noch nicht angelegt werden' -e 'Logger ist NULL'  # the bridge's notices before its logging is set up
