#pragma once
// Recordings as WAV files: the engine keeps 16-bit mono 24000 Hz files and
// reads any 8- to 32-bit integer or 32-bit float WAVE file back as mono floats.
// Errors are plain texts for a log or a message line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrin_core::audio {

struct WavAudio {
  std::vector<float> samples;  // mono, nominally -1.0..1.0
  std::uint32_t sample_rate = 0;

  bool operator==(const WavAudio&) const = default;
};

// Writes PCM16 bytes as a 44-byte-header WAV file (1 channel, 24000 Hz,
// 16 bits), readable by its owner only (0600). An odd last byte is ignored.
// Creates no folders; an existing file is replaced in place, and a partly
// written file stays on failure.
std::expected<void, std::string> write_wav(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> pcm16_bytes);

// Reads a WAVE file (from a path or from memory) as mono float samples with
// the file's sample rate. Several channels are mixed down.
std::expected<WavAudio, std::string> read_wav(const std::filesystem::path& path);
std::expected<WavAudio, std::string> read_wav(std::span<const std::uint8_t> file_bytes);

// The sample rates a kept recording can have; others are damaged files.
inline constexpr std::uint32_t kMinRecordingRate = 8000;
inline constexpr std::uint32_t kMaxRecordingRate = 192000;

// Reads a WAVE file as PCM16 bytes at 24000 Hz, the form the speech service
// receives.
std::expected<std::vector<std::uint8_t>, std::string> read_recording(const std::filesystem::path& path);

}  // namespace tavrin_core::audio
