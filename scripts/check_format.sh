#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from .clang-format
# (clang-format-14, the version scripts/setup.sh installs); lists the files.
# `scripts/check_format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
off=$(clang-format-14 --dry-run "${files[@]}" 2>&1 | grep -E '^[^ ].*: warning:' | cut -d: -f1 | sort -u || true)
if [ -n "$off" ]; then
  echo "These files differ from .clang-format (scripts/check_format.sh --fix):"
  echo "$off"
  exit 1
fi
