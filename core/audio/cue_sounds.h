#pragma once
// The two cue sounds as complete WAV files (cue_start.wav and cue_end.wav
// beside this file), compiled into the program at build time.

#include <span>

namespace tavrin_core::audio::cue_sounds {

extern const std::span<const unsigned char> start_cue_wav;
extern const std::span<const unsigned char> end_cue_wav;

}  // namespace tavrin_core::audio::cue_sounds
