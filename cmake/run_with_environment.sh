#!/usr/bin/env bash
# Runs a test command with the settings of an environment file written by
# add_native_test: one NAME=value per line (values may hold ';', which
# CTest's own ENVIRONMENT property cannot pass to discovered tests).
set -eu
file=$1
shift
while IFS= read -r line || [ -n "$line" ]; do
  if [ -n "$line" ]; then export "$line"; fi
done <"$file"
exec "$@"
