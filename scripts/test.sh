#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_BUILD_DIR:-$root/build}"

"$root/scripts/setup-deps.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR="$werror"
cmake --build "$build" --parallel "$(nproc)"

jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 -E '^Tour\.' "$@"
# The tours drive the built program and real editors on a shared display
# stack; they run alone, and a tour that fails once is run again.
ctest --test-dir "$build" --output-on-failure --timeout 300 -R '^Tour\.' --repeat until-pass:2 "$@"
