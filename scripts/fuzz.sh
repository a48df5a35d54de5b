#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp, with AddressSanitizer and UBSan)
# in a build folder of their own and runs each for the given number of
# seconds (600 by default), TAVRIN_FUZZ_RUNS of them at once (1 by default),
# starting from the seed inputs in fuzz/corpus/<target>. Inputs found on the
# way go to the build folder, never into the work tree; each run's output is
# <build>/<target>.log, and a crash ends that run with its input in
# <build>/artifacts/<target>/ and makes the script fail.
# Usage: scripts/fuzz.sh [seconds] [target...]
# TAVRIN_FUZZ_FLAGS adds libFuzzer flags (e.g. -len_control=0 to start at
# the largest inputs at once).
# Needs libFuzzer's engine from libclang-rt-14-dev (not part of CI).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-600}"
shift || true

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_FUZZ=ON -DTAVRIN_SHARED_LIBS=OFF \
  -DTAVRIN_TESTS=OFF -DTAVRIN_BENCHMARKS=OFF >/dev/null

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" --parallel "${TAVRIN_FUZZ_JOBS:-3}" --target "${targets[@]}"

# Largest input each target is given.
declare -A max_len=([url_fuzz]=4096 [dictionary_fuzz]=16384 [desktop_entry_fuzz]=16384 [credentials_fuzz]=16384)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The readers' log lines would only slow the runs.
export SPDLOG_LEVEL="${SPDLOG_LEVEL:-off}"
runs="${TAVRIN_FUZZ_RUNS:-1}"
status=0
run() {
  local target="$1"
  local corpus="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [[ -d "$root/fuzz/corpus/$target" ]] && seeds=("$root/fuzz/corpus/$target")
  echo "fuzz.sh: $target for ${seconds}s"
  local code=0
  TMPDIR="$build" "$build/fuzz/$target" "$corpus" "${seeds[@]}" \
    -max_total_time="$seconds" -max_len="${max_len[$target]:-65536}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 ${TAVRIN_FUZZ_FLAGS:-} \
    >"$build/$target.log" 2>&1 || code=$?
  tail -n 20 "$build/$target.log"
  return $code
}

# Up to $runs targets at once; the first failure is the script's.
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= runs)); do
    wait -n || status=1
  done
  run "$target" &
done
while (($(jobs -rp | wc -l) > 0)); do
  wait -n || status=1
done
exit "$status"
