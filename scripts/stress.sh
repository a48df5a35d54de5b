#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) several times in a row beside a
# CPU load on every processor (stress-ng), one line per run.
# Usage: scripts/stress.sh [runs, default 10] [extra ctest arguments]
# Exits non-zero when any run failed; the full logs stay in the folder printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
(($# > 0)) && shift
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stress: runs must be a positive number" >&2; exit 2; }

command -v stress-ng >/dev/null || "$root/scripts/setup-deps.sh"
logs="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-stress.XXXXXX")"
echo "stress: $runs runs beside stress-ng --cpu $(nproc); logs in $logs"

stress-ng --cpu "$(nproc)" --quiet &
load=$!
stop_load() {
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT

failed_runs=0
for ((run = 1; run <= runs; run++)); do
  log="$logs/run-$run.log"
  start=$SECONDS
  if "$root/scripts/test.sh" "$@" >"$log" 2>&1; then
    echo "run $run: pass ($((SECONDS - start)) s)"
  else
    failed_runs=$((failed_runs + 1))
    # ctest lists them after "The following tests FAILED:" as "<n> - <name> (<why>)".
    failing="$(sed -n '/The following tests FAILED:/,$p' "$log" |
      sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p' | sort -u | paste -sd ',' - | sed 's/,/, /g')"
    echo "run $run: FAIL ($((SECONDS - start)) s): ${failing:-see $log}"
  fi
done

echo "stress: $((runs - failed_runs)) of $runs runs passed"
((failed_runs == 0))
