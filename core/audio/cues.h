#pragma once
// The two built-in cue sounds: Start when recording begins, End when it stops.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin_core::audio {

enum class Cue : uint8_t { Start = 0, End = 1 };

// "Start" or "End".
std::string_view cue_name(Cue cue);

// The cue's complete WAV file.
std::span<const uint8_t> cue_sound(Cue cue);

// The cue's length from its WAV header (zero when the header cannot be read).
std::chrono::nanoseconds cue_duration(Cue cue);

// Plays the cue on a thread of its own ("tavrin-cue") and returns at once. A
// failure to open the output or to decode the sound is logged as a warning.
void play_cue(Cue cue);

}  // namespace tavrin_core::audio
