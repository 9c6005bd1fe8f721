#!/usr/bin/env bash
# Runs a JVM test command and fails when the JVM's JNI checks complained:
# -Xcheck:jni only prints its findings and lets the run succeed.
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
# "WARNING in native method": a JNI misuse; "WARNING: JNI local refs":
# a native method let its local references outgrow their capacity.
if grep -qE "WARNING in native method|WARNING: JNI local refs" "$log"; then
  echo "JNI check warnings found: failing the test" >&2
  exit 1
fi
exit "$rc"
