#pragma once
// Voice-activity detection on 30 ms frames of 16000 Hz 16-bit audio.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace tavrin_core::audio {

inline constexpr std::uint32_t kVadRate = 16000;
inline constexpr std::size_t kVadFrameSamples = 480;  // 30 ms at 16000 Hz
inline constexpr int kVadMode = 2;

class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // Whether the 480-sample frame holds speech; a detector error counts as
  // speech.
  virtual bool is_voiced(std::span<const std::int16_t> frame) = 0;
};

// Makes a fresh detector (at the start and on every reset).
using DetectorFactory = std::function<std::unique_ptr<VoiceDetector>()>;

// The WebRTC detector at 16000 Hz in mode 2. Fails only when memory runs out.
std::unique_ptr<VoiceDetector> make_webrtc_detector();

}  // namespace tavrin_core::audio
