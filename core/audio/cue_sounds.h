#pragma once
// The two cue sounds as complete WAV files, compiled into the program.

#include <array>

namespace tavrin_core::audio::cue_sounds {

extern const std::array<unsigned char, 33644> start_cue_wav;
extern const std::array<unsigned char, 40364> end_cue_wav;

}  // namespace tavrin_core::audio::cue_sounds
