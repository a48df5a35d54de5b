#!/usr/bin/env bash
# Makes the two cue sounds (48000 Hz stereo 16-bit WAV with a 44-byte header)
# as core/audio/cue_start.wav and core/audio/cue_end.wav, which the build
# compiles into the program. The output is the same on every run (no dither).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

format=(-D -r 48000 -c 2 -b 16 -e signed-integer)
# Start: a rising tone, 175 ms. End: a falling tone, 210 ms.
sox "${format[@]}" -n "$root/core/audio/cue_start.wav" synth 0.175 sine 587.33-880 fade h 0.006 0.175 0.09 vol 0.35
sox "${format[@]}" -n "$root/core/audio/cue_end.wav" synth 0.21 sine 880-587.33 fade h 0.006 0.21 0.12 vol 0.35
