/*
 * Points ALSA at a generated configuration whose default device records playback into a WAV file
 * or names a fixed hardware card, and reads the recording back as float samples. The variable is
 * changed before the cached configuration is freed, both on the way in and out, so the next load
 * follows the new setting.
 */
#include "testing/alsa_output.h"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <fstream>

namespace tavrin_testing {

AlsaOutputConfig::AlsaOutputConfig(const std::string& config_text) {
  auto path = dir_ / "asound.conf";
  std::string text = config_text;
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.path().string());
  std::ofstream(path) << text;
  env_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", path.c_str());
  snd_config_update_free_global();
}

AlsaOutputConfig::~AlsaOutputConfig() {
  env_.reset();
  snd_config_update_free_global();
}

std::unique_ptr<AlsaOutputConfig> AlsaOutputConfig::file_output(std::optional<unsigned> rate,
                                                                std::optional<unsigned> channels) {
  std::string file = "{ type file slave.pcm { type null } file \"{dir}/output.wav\" format \"wav\" }";
  // With nothing fixed, the file device sits directly on the null device, so the WAV takes the
  // format the program opens.
  if (!rate && !channels) {
    return std::unique_ptr<AlsaOutputConfig>(new AlsaOutputConfig("pcm.default " + file + "\n"));
  }
  // The plug device converts whatever it is given to the file's fixed format.
  std::string slave = "pcm \"tofile\" format S16_LE";
  if (rate) slave += fmt::format(" rate {}", *rate);
  if (channels) slave += fmt::format(" channels {}", *channels);
  return std::unique_ptr<AlsaOutputConfig>(
      new AlsaOutputConfig("pcm.default { type plug slave { " + slave + " } }\npcm.tofile " + file + "\n"));
}

std::unique_ptr<AlsaOutputConfig> AlsaOutputConfig::missing_device() {
  // Relies on the machine having no card 7.
  return std::unique_ptr<AlsaOutputConfig>(new AlsaOutputConfig("pcm.default { type hw card 7 }\n"));
}

std::optional<WavFileInfo> AlsaOutputConfig::read_output() const {
  SF_INFO info{};
  SNDFILE* file = sf_open(output_file().c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  WavFileInfo result{info.channels, info.samplerate, info.frames, {}};
  // Samples are interleaved: 100 stereo frames need 200 floats, while the read call below counts
  // in frames.
  result.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, result.samples.data(), info.frames);
  sf_close(file);
  return result;
}

}  // namespace tavrin_testing
