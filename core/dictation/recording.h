#pragma once
// The audio a dictation (or a session's utterance) recorded.

#include <chrono>
#include <cstdint>
#include <vector>

namespace tavrin_core::dictation {

struct Recording {
  std::vector<uint8_t> pcm;  // 24000 Hz mono PCM16
  std::chrono::nanoseconds duration{0};
  uint64_t generation = 0;
};

}  // namespace tavrin_core::dictation
