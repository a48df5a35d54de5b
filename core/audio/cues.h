#pragma once
// The two built-in cue sounds: Start when recording begins, End when it stops.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::audio {

enum class Cue : uint8_t { Start = 0, End = 1 };

// "Start" or "End".
std::string_view cue_name(Cue cue);

// The cue's complete WAV file.
std::span<const unsigned char> cue_sound(Cue cue);

// The cue's length from its WAV header (zero when the header cannot be read).
std::chrono::nanoseconds cue_duration(Cue cue);

// Plays the cue on a thread of its own ("tavrin-cue") and returns at once. A
// failure to open the output or to decode the sound is logged as a warning.
void play_cue(Cue cue);

// Interleaved float samples decoded from a WAV file held in memory.
struct DecodedSound {
  unsigned channels = 0;
  unsigned rate = 0;
  std::vector<float> samples;
};
std::expected<DecodedSound, std::string> decode_wav_bytes(std::span<const unsigned char> bytes);

}  // namespace tavrin_core::audio
