/*
 * Writes a test's ALSA configuration to a private folder or to the home folder, sets or clears the
 * variable that selects it, and drops the library's cached tree so that the next open reads the
 * new text.
 */
#include "testing/alsa_config.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavrin_testing {

AlsaConfig::AlsaConfig(const std::string& text, Placement placement) {
  std::filesystem::path path = dir_ / "asound.conf";
  if (placement == Placement::OnTopOfSystem) {
    const char* home = std::getenv("HOME");
    if (!home) throw std::runtime_error("HOME is not set");
    path = std::filesystem::path(home) / ".asoundrc";
  }
  // The temporary stream closes at the end of this statement, so the file is complete before ALSA
  // can read it.
  std::ofstream(path) << text;
  env_ =
      std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", placement == Placement::Alone ? path.c_str() : nullptr);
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
