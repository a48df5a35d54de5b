#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_BUILD_DIR:-$root/build-release}"

"$root/scripts/setup-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCHMARKS=OFF -DTAVRIN_SHARED_LIBS=OFF
cmake --build "$build" --parallel "$(nproc)" --target tavrin
exec "$build/interface/tavrin" "$@"
