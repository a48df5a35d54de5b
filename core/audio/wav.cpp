/*
 * Turns WAV files into float samples or PCM16 bytes, and PCM16 bytes into WAV files, with
 * libsndfile doing the coding. Reading from a path loads the whole file and passes it to the
 * in-memory overload, which decodes through the MemoryReader callbacks, scales to float and mixes
 * several channels down to one. read_recording builds on that with a rate check, resampling and
 * packing to PCM16. Writing goes through a descriptor opened here, and its success is known only
 * after both the libsndfile handle and the descriptor have closed without error.
 */
#include "core/audio/wav.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "core/audio/resampler.h"
#include "core/support/fd.h"

namespace tavrin_core::audio {

namespace {

constexpr const char* kUnsupportedFormat = "The wave format of the file is not supported.";

std::string os_error_text(int error) { return std::generic_category().message(error); }

std::string ill_formed(std::string_view reason) { return "Ill-formed WAVE file: " + std::string(reason); }

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A read-only view of WAV bytes for libsndfile's virtual I/O.
struct MemoryReader {
  std::span<const std::uint8_t> data;
  sf_count_t offset = 0;

  static MemoryReader& of(void* user) { return *static_cast<MemoryReader*>(user); }
  static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).data.size()); }
  // Stops at the end of the data and refuses a negative target without moving. With 100 bytes,
  // SEEK_END and -10 gives 90; SEEK_CUR and +20 from there gives 100, not 110.
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto& self = of(user);
    sf_count_t base = whence == SEEK_CUR ? self.offset : whence == SEEK_END ? length(user) : 0;
    sf_count_t target = base + offset;
    if (target < 0) return -1;
    self.offset = std::min(target, length(user));
    return self.offset;
  }
  // Copies no more than what is left: at offset 90 of 100 bytes, a request for 64 returns 10, and
  // the next one returns 0.
  static sf_count_t read(void* ptr, sf_count_t count, void* user) {
    auto& self = of(user);
    sf_count_t available = std::max<sf_count_t>(0, length(user) - self.offset);
    sf_count_t n = std::min(count, available);
    if (n > 0) std::memcpy(ptr, self.data.data() + self.offset, static_cast<std::size_t>(n));
    self.offset += n;
    return n;
  }
  // Fills the write slot of the callback table; the file is opened with SFM_READ.
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return of(user).offset; }
};

// Collects interleaved samples, not frames, until a read returns nothing. The block size is a
// multiple of the channel count because libsndfile's item reads require that.
template <class T, class ReadFn>
std::vector<float> read_all(SNDFILE* file, int channels, float scale, ReadFn read_fn) {
  std::vector<float> samples;
  std::vector<T> block(4096 * static_cast<std::size_t>(channels));
  while (true) {
    sf_count_t got = read_fn(file, block.data(), static_cast<sf_count_t>(block.size()));
    if (got <= 0) break;
    for (sf_count_t k = 0; k < got; ++k) samples.push_back(static_cast<float>(block[k]) * scale);
  }
  return samples;
}

}  // namespace

std::expected<WavAudio, std::string> read_wav(std::span<const std::uint8_t> file_bytes) {
  // Declared before the handle so that it is destroyed after it: libsndfile keeps a pointer to the
  // reader until sf_close.
  MemoryReader reader{file_bytes};
  SF_VIRTUAL_IO io{&MemoryReader::length, &MemoryReader::seek, &MemoryReader::read, &MemoryReader::write,
                   &MemoryReader::tell};
  SF_INFO info{};
  SndfileHandle file(sf_open_virtual(&io, SFM_READ, &info, &reader));
  if (!file) {
    // There is no handle after a failed open, so the null argument asks libsndfile for the error
    // of that open.
    int error = sf_error(nullptr);
    if (error == SF_ERR_UNSUPPORTED_ENCODING) return std::unexpected(kUnsupportedFormat);
    return std::unexpected(ill_formed(sf_strerror(nullptr)));
  }
  // libsndfile also opens other containers, such as AIFF or FLAC, so a successful open does not
  // yet prove a WAVE file.
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX)
    return std::unexpected(ill_formed("not a RIFF/WAVE file"));
  if (info.samplerate <= 0) return std::unexpected(ill_formed("the sample rate is zero"));
  if (info.channels <= 0) return std::unexpected(ill_formed("the file has no channels"));

  std::vector<float> samples;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      // libsndfile left-aligns every integer width in 32 bits (8-bit samples
      // already centred), so one divisor of 2^31 equals 2^(bits - 1) per width.
      samples = read_all<int>(file.get(), info.channels, 1.0f / 2147483648.0f, &sf_read_int);
      break;
    case SF_FORMAT_FLOAT:
      // Float samples keep their stored values: the scale is 1 and nothing is clipped, so a sample
      // beyond 1.0 stays beyond it.
      sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
      samples = read_all<float>(file.get(), info.channels, 1.0f, &sf_read_float);
      break;
    default: return std::unexpected(kUnsupportedFormat);
  }
  if (info.channels > 1) samples = downmix(samples, static_cast<std::size_t>(info.channels));
  return WavAudio{std::move(samples), static_cast<std::uint32_t>(info.samplerate)};
}

std::expected<WavAudio, std::string> read_wav(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(os_error_text(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  while (true) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short read means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes fills the first read and ends on a second one of 0 bytes.
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return std::unexpected(os_error_text(errno));
      break;
    }
  }
  return read_wav(std::span<const std::uint8_t>(bytes));
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> pcm16_bytes) {
  // Kept recordings are the user's speech: owner only, whatever the umask,
  // also for a file that already existed.
  support::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_error_text(errno));
  SF_INFO info{};
  info.samplerate = static_cast<int>(kPcm16Rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // libsndfile never closes the descriptor: it is closed once, here.
  SndfileHandle file(sf_open_fd(fd.get(), SFM_WRITE, &info, SF_FALSE));
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));

  std::vector<short> block;
  block.reserve(4096);
  // Runs whenever the block is full and once for the rest. clear() keeps the capacity, so the
  // block does not grow, and an empty block counts as success.
  auto flush = [&]() -> bool {
    if (block.empty()) return true;
    sf_count_t wrote = sf_write_short(file.get(), block.data(), static_cast<sf_count_t>(block.size()));
    bool ok = wrote == static_cast<sf_count_t>(block.size());
    block.clear();
    return ok;
  };
  // The bound needs a whole pair: 5 bytes give samples at k = 0 and 2, and byte 4 is left out.
  for (std::size_t k = 0; k + 1 < pcm16_bytes.size(); k += 2) {
    // Low byte first: the bytes 0x00 0x80 make 0x8000, which is -32768 as a short.
    auto value = static_cast<std::uint16_t>(pcm16_bytes[k] | (pcm16_bytes[k + 1] << 8));
    block.push_back(static_cast<short>(value));
    if (block.size() == block.capacity() && !flush())
      return std::unexpected(std::string(sf_strerror(file.get())));
  }
  if (!flush()) return std::unexpected(std::string(sf_strerror(file.get())));
  sf_write_sync(file.get());
  // Closed by hand because the deleter would drop the error code. release() prevents a second
  // close, and this must precede fd.close(), since libsndfile may still write through the
  // descriptor.
  if (int error = sf_close(file.release()); error != 0)
    return std::unexpected(std::string(sf_error_number(error)));
  // The system may report a failed write only at close, so this result counts too.
  if (fd.close() != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_recording(const std::filesystem::path& path) {
  auto audio = read_wav(path);
  if (!audio) return std::unexpected(audio.error());
  // Resampling to 24000 Hz multiplies the samples by 24000 / rate: a rate
  // no microphone records means a damaged header, not a recording.
  if (audio->sample_rate < kMinRecordingRate || audio->sample_rate > kMaxRecordingRate)
    return std::unexpected(ill_formed(fmt::format("a sample rate of {} Hz is outside {} to {} Hz",
                                                  audio->sample_rate, kMinRecordingRate, kMaxRecordingRate)));
  // The ratio is input rate over output rate: 48000 Hz gives 2.0, and 8000 Hz gives about 0.33,
  // three output samples for each one read.
  Resampler resampler(static_cast<double>(audio->sample_rate) / static_cast<double>(kPcm16Rate));
  return pcm16(resampler.process(audio->samples));
}

}  // namespace tavrin_core::audio
