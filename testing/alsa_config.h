#pragma once
// A private ALSA configuration for one test, and the library forgets its
// cached configuration on the way in and out. By default the library reads
// only this file (ALSA_CONFIG_PATH) while the object lives; `OnTopOfSystem`
// writes it as $HOME/.asoundrc instead, over the system configuration (for
// PCMs such as "pulse" that the system defines; HOME should be private).

#include <filesystem>
#include <memory>
#include <string>

#include "testing/temp_dir.h"

namespace tavrin_testing {

class AlsaConfig {
 public:
  enum class Placement { Alone, OnTopOfSystem };
  explicit AlsaConfig(const std::string& text, Placement placement = Placement::Alone);
  ~AlsaConfig();
  AlsaConfig(const AlsaConfig&) = delete;
  AlsaConfig& operator=(const AlsaConfig&) = delete;

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
};

// A capture PCM named `name` that plays `raw_path` (raw samples in exactly the
// format the program opens) and then zeros, at no real-time pace.
std::string file_capture_pcm(const std::string& name, const std::filesystem::path& raw_path);

}  // namespace tavrin_testing
