#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it.
# Fix with: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
jobs="$(nproc)"
if [[ "${1:-}" == "--fix" ]]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 -r -P "$jobs" -n 40 clang-format -i
  exit 0
fi
differ="$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -r -P "$jobs" -n 40 clang-format --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)"
if [[ -n "$differ" ]]; then
  echo "These files differ from .clang-format:" >&2
  printf '  %s\n' $differ >&2
  echo "Fix them with: scripts/check-format.sh --fix" >&2
  exit 1
fi
