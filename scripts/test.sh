#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_BUILD_DIR:-$root/build}"

"$root/scripts/setup-deps.sh"
# Source checks: formatting, framework function complexity.
"$root/scripts/check-format.sh"
"$root/scripts/check-complexity.sh"

# The processors this run may use: nproc, or fewer when a cgroup quota says so.
cpus() {
  local n quota period
  n="$(nproc)"
  if [[ -r /sys/fs/cgroup/cpu.max ]]; then
    read -r quota period < /sys/fs/cgroup/cpu.max
  elif [[ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]]; then
    quota="$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)"
    period="$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)"
  fi
  if [[ "${quota:-max}" =~ ^[0-9]+$ && "${period:-0}" -gt 0 ]]; then
    quota=$(( (quota + period - 1) / period ))
    (( quota < n )) && n=$quota
  fi
  echo "$n"
}

# Feature folders include one another only through kit/ and the page frame.
"$root/scripts/check-boundaries.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR="$werror"
cmake --build "$build" --parallel "$(cpus)"

jobs="$(cpus)"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 -E '^Tour\.' "$@"
# The tours drive the built program and real editors on a shared display
# stack; they run alone, and a tour that fails once is run again.
ctest --test-dir "$build" --output-on-failure --timeout 300 -R '^Tour\.' --repeat until-pass:2 "$@"
