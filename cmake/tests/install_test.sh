#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses the system from
# there, with nothing of the build tree on any search path: a C program
# compiled against the installed headers and linked with the installed
# libhx2040 measures the installed HX2040 model's program on a pty; a C++
# program includes the engine's installed interface header and calls
# libOstrilo; a JVM with the installed jar loads libOstriloBridge (and
# through its RUNPATH libOstrilo, libOstriloBase and libplatform_shared).
#
#   install_test.sh <build tree> <source tree> <C compiler> <C++ compiler> <java> <version>
set -euo pipefail
build="$1" source="$2" cc="$3" cxx="$4" java="$5" version="$6"
unset LD_LIBRARY_PATH

work="$(mktemp -d)"
simPid=""
trap '[ -n "$simPid" ] && kill "$simPid" 2>/dev/null; rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
libdir="$(cd "$prefix" && find . -name libhx2040.so -printf '%h\n')"
libdir="$prefix/${libdir#./}"
[ -d "$libdir" ] || fail "no libhx2040.so installed"

# Exactly the libraries of the system, each with the RUNPATH $ORIGIN.
expected="calibrated Curvix Fennick hx110 hx2040 Nerrith Oskelt Ostrilo OstriloBase OstriloBridge platform_shared Prismol Tamsel"
installed="$(cd "$libdir" && ls lib*.so | sed 's/^lib//; s/\.so$//' | sort -f | xargs)"
[ "$installed" = "$expected" ] || fail "installed libraries: $installed; expected: $expected"
for library in "$libdir"/lib*.so; do
  runpath="$(readelf -d "$library" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  [ "$runpath" = '$ORIGIN' ] || fail "$library has the RUNPATH '$runpath'"
done

# The programs reach the libraries' folder from theirs.
for program in hx2040-sim hx110-sim; do
  [ -x "$prefix/bin/$program" ] || fail "$program not installed"
  runpath="$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  [[ "$runpath" == '$ORIGIN/'* ]] || fail "$program has the RUNPATH '$runpath'"
  [ "$(cd "$prefix/bin" && cd "${runpath#\$ORIGIN/}" && pwd)" = "$(cd "$libdir" && pwd)" ] ||
    fail "$program's RUNPATH $runpath is not the libraries' folder"
done

for file in include/spectrometer/hx2040/hx2040.h include/spectrometer/hx110/hx110.h include/fennick/fennick.h \
  include/evaluation/calibrated/calibrated.h include/ostrilo/interface/ostrilo.hpp share/java/host.jar \
  lib/udev/rules.d/70-helmora.rules; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
grep -q 'ATTR{idVendor}=="1209"' "$prefix/lib/udev/rules.d/70-helmora.rules" || fail "the udev rule"

# Every installed file resolves its libraries inside the prefix.
for file in "$libdir"/lib*.so "$prefix"/bin/*; do
  if ldd "$file" | grep -q "not found"; then ldd "$file"; fail "$file misses a library"; fi
  if ldd "$file" | grep -F -e "$build" -e "$source"; then fail "$file loads from the build tree"; fi
done

# The C interface from a C program, against the installed model's program.
"$cc" -I"$prefix/include" -o "$work/hx2040-demo" "$source/spectrometer/hx2040/demo/hx2040_demo.c" \
  -L"$libdir" -lhx2040 -Wl,-rpath,"$libdir"
"$prefix/bin/hx2040-sim" --serial INSTALL01 >"$work/sim.out" &
simPid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pty="$(head -n 1 "$work/sim.out")"
[ -n "$pty" ] || fail "hx2040-sim printed no pty"
mkdir "$work/registry"
SYSTEM_USB_BACKEND=sim SYSTEM_SERIAL_PORTS="COM5=$pty" SYSTEM_REGISTRY_ROOT="$work/registry" \
  "$work/hx2040-demo" 5 >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the C program"; }
grep -q "Activated INSTALL01" "$work/demo.out" || { cat "$work/demo.out"; fail "the device was not activated"; }
grep -q "dark corrected" "$work/demo.out" || { cat "$work/demo.out"; fail "no scan"; }
grep -F "$libdir/libhx2040.so" <(ldd "$work/hx2040-demo") >/dev/null || fail "the C program's libhx2040 is not the installed one"
kill "$simPid"
wait "$simPid" 2>/dev/null || true
simPid=""

# The engine's interface header with what it includes, and its library.
cat >"$work/engine.cpp" <<'PROGRAM'
#include <ostrilo/interface/ostrilo.hpp>
#include <cstdio>
int main() {
  int major = -1, minor = -1, build = -1, bug = -1;
  GetDllVersionInfo(&major, &minor, &build, &bug);
  double y[40];
  for (int i = 0; i < 40; ++i) y[i] = 0.01 * i;
  DoSmoothResult* r = DoSmooth(1, y, 40, 0.01, nullptr, 0, 0, 0);
  std::printf("%d.%d.%d.%d %d\n", major, minor, build, bug, r != nullptr ? r->GetDespikedSmoothedDataNumber() : -1);
  FreeDoSmoothResult(&r);
}
PROGRAM
"$cxx" -std=c++20 -I"$prefix/include" -o "$work/engine" "$work/engine.cpp" -L"$libdir" -lOstrilo -Wl,-rpath,"$libdir"
[ "$("$work/engine")" = "$version 40" ] || fail "the engine program printed '$("$work/engine")'"

# A JVM with the installed jar loads a JNI library from the prefix.
"$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$prefix/share/java/host.jar" demo.Demo >"$work/jvm.out" 2>&1 ||
  { cat "$work/jvm.out"; fail "the JVM"; }
grep -q "OstriloBridge  $version" "$work/jvm.out" || { cat "$work/jvm.out"; fail "the JVM's bridge version"; }
echo "installed into a temporary prefix and used from there"
