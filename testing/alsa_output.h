#pragma once
// ALSA configurations for output tests: the default playback device writes
// what it is given into a WAV file (optionally converted to a fixed rate and
// channel count first), or points at a card that does not exist.
// The configuration is the process's own (ALSA_CONFIG_PATH) while the fixture
// lives.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tavrin_testing {

struct WavFileInfo {
  int channels = 0;
  int rate = 0;
  long long frames = 0;
  std::vector<float> samples;  // interleaved
};

class AlsaOutputConfig {
 public:
  // Default device: a file PCM writing `output.wav`; when `rate` or
  // `channels` are given, the device converts to them before the file.
  static std::unique_ptr<AlsaOutputConfig> file_output(std::optional<unsigned> rate = std::nullopt,
                                                       std::optional<unsigned> channels = std::nullopt);
  // Default device: a card that does not exist, and no other device.
  static std::unique_ptr<AlsaOutputConfig> missing_device();

  ~AlsaOutputConfig();
  AlsaOutputConfig(const AlsaOutputConfig&) = delete;
  AlsaOutputConfig& operator=(const AlsaOutputConfig&) = delete;

  std::filesystem::path output_file() const { return dir_ / "output.wav"; }
  // The output file as written so far, read with libsndfile.
  std::optional<WavFileInfo> read_output() const;

 private:
  explicit AlsaOutputConfig(const std::string& config_text);
  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace tavrin_testing
