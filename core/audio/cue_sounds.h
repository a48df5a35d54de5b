#pragma once
// The two cue sounds as complete WAV files, compiled into the program.

#include <array>
#include <cstdint>

namespace tavrin_core::audio::cue_sounds {

extern const std::array<uint8_t, 33644> start_cue_wav;
extern const std::array<uint8_t, 40364> end_cue_wav;

}  // namespace tavrin_core::audio::cue_sounds
