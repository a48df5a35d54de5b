#include "testing/alsa_config.h"

#include <alsa/asoundlib.h>

#include <fstream>
#include <stdexcept>

namespace tavrin_testing {

AlsaConfig::AlsaConfig(const std::string& text) {
  auto path = dir_ / "asound.conf";
  std::ofstream(path) << text;
  env_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", path.c_str());
  snd_config_update_free_global();
}

AlsaConfig::~AlsaConfig() {
  snd_config_update_free_global();
  env_.reset();
}

std::string file_capture_pcm(const std::string& name, const std::filesystem::path& raw_path) {
  return "pcm." + name + " { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
         raw_path.string() + "\" }\n";
}

}  // namespace tavrin_testing
