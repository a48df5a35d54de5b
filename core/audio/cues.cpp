#include "core/audio/cues.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/audio/cue_sounds.h"
#include "core/audio/output.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::audio {

namespace {

// libsndfile reading from a byte array.
struct MemoryFile {
  std::span<const unsigned char> bytes;
  sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR   ? file->position
                    : whence == SEEK_END ? static_cast<sf_count_t>(file->bytes.size())
                                         : 0;
  sf_count_t target = base + offset;
  if (target < 0 || target > static_cast<sf_count_t>(file->bytes.size())) return -1;
  file->position = target;
  return target;
}

sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  sf_count_t left = static_cast<sf_count_t>(file->bytes.size()) - file->position;
  sf_count_t n = std::min(count, left);
  if (n <= 0) return 0;
  std::memcpy(out, file->bytes.data() + file->position, static_cast<size_t>(n));
  file->position += n;
  return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

struct OpenedSound {
  std::unique_ptr<SNDFILE, SndfileCloser> file;
  SF_INFO info{};
};

std::expected<OpenedSound, std::string> open_sound(MemoryFile& memory) {
  static SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  OpenedSound sound;
  sound.file.reset(sf_open_virtual(&io, SFM_READ, &sound.info, &memory));
  if (!sound.file) return std::unexpected(std::string(sf_strerror(nullptr)));
  if (sound.info.channels <= 0 || sound.info.samplerate <= 0) {
    return std::unexpected(std::string("the sound has no channels or no sample rate"));
  }
  return sound;
}

// Hands out a decoded sound once.
class SoundSource final : public SampleSource {
 public:
  explicit SoundSource(DecodedSound sound) : sound_(std::move(sound)) {}
  unsigned channels() const override { return sound_.channels; }
  unsigned sample_rate() const override { return sound_.rate; }
  std::optional<float> next() override {
    if (index_ >= sound_.samples.size()) return std::nullopt;
    return sound_.samples[index_++];
  }

 private:
  DecodedSound sound_;
  size_t index_ = 0;
};

void play_on_this_thread(Cue cue) {
  auto& log = support::log::logger("tavrin_core::audio");
  auto sound = decode_wav_bytes(cue_sound(cue));
  if (!sound) {
    log.warn("could not play the {} cue: {}", cue_name(cue), sound.error());
    return;
  }
  auto stream = OutputStream::open_default({sound->channels, sound->rate});
  if (!stream) {
    log.warn("could not play the {} cue: {}", cue_name(cue), stream.error());
    return;
  }
  (*stream)->add(std::make_unique<SoundSource>(std::move(*sound)));
  (*stream)->wait_until_played();
}

}  // namespace

std::string_view cue_name(Cue cue) { return cue == Cue::Start ? "Start" : "End"; }

std::span<const unsigned char> cue_sound(Cue cue) {
  if (cue == Cue::Start) return cue_sounds::start_cue_wav;
  return cue_sounds::end_cue_wav;
}

std::expected<DecodedSound, std::string> decode_wav_bytes(std::span<const unsigned char> bytes) {
  MemoryFile memory{bytes};
  auto opened = open_sound(memory);
  if (!opened) return std::unexpected(opened.error());
  DecodedSound sound;
  sound.channels = static_cast<unsigned>(opened->info.channels);
  sound.rate = static_cast<unsigned>(opened->info.samplerate);
  sound.samples.resize(static_cast<size_t>(opened->info.frames) * sound.channels);
  sf_count_t frames = sf_readf_float(opened->file.get(), sound.samples.data(), opened->info.frames);
  sound.samples.resize(static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * sound.channels);
  return sound;
}

std::chrono::nanoseconds cue_duration(Cue cue) {
  MemoryFile memory{cue_sound(cue)};
  auto opened = open_sound(memory);
  if (!opened) return std::chrono::nanoseconds(0);
  double seconds = static_cast<double>(opened->info.frames) / static_cast<double>(opened->info.samplerate);
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

void play_cue(Cue cue) {
  try {
    support::spawn_named("tavrin-cue", [cue] { play_on_this_thread(cue); }).detach();
  } catch (const std::system_error&) {
    // No thread, no sound.
  }
}

}  // namespace tavrin_core::audio
