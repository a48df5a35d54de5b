#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UBSan in a
# build folder of their own (build-sanitize/) and runs the tests whose names
# match REGEX, by default the X11 and Hyprland tours, the recording panel,
# the window manager and the framework's dispatch and timers. Every report
# (leaks too, but for those in scripts/sanitize-leaks.supp), in a test or in
# a program a test starts, is kept under <build>/sanitizer-reports/ and
# makes the script fail, as a failing test does.
# Usage: scripts/sanitize.sh [regex [target...]]
# With no target, only the default tests' executables are built (all of
# them when a regex is given); TAVRIN_SANITIZE_JOBS sets the build's
# parallelism (4 by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_SANITIZE_BUILD_DIR:-$root/build-sanitize}"

regex='^(Tour\.On(X11|Hyprland)$|(RecordingPanel|RecordingWindow|PasteReadyEditor|SessionBody|Manager[A-Za-z]*|Dispatch|Anchored|Timers)\.)'
targets=(tavrin tour_test recording_panel_test windows_test dispatch_test state_and_entities_test)
if [[ $# -gt 0 ]]; then
  regex="$1"
  shift
  targets=("$@")
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_BENCHMARKS=OFF \
  >/dev/null
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build "$build" --parallel "${TAVRIN_SANITIZE_JOBS:-4}" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "${TAVRIN_SANITIZE_JOBS:-4}"
fi

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Leaks are reported at exit, but for the libraries' process-long ones.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:log_path=$reports/asan}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan}"

status=0
# The tours share a display stack: one test at a time.
ctest --test-dir "$build" --output-on-failure --timeout 900 -R "$regex" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "sanitize.sh: $report"
    cat "$report"
  done
  status=1
fi
exit "$status"
