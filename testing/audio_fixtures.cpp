/*
 * Helpers for audio tests that run external programs, move whole files in and out of memory, and
 * turn 16-bit samples into little-endian bytes and back. Speech is made by chaining two programs
 * through a temporary WAV file. A failed program comes back as false, while a file that cannot be
 * read or written throws std::runtime_error.
 */
#include "testing/audio_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "core/support/process.h"

namespace tavrin_testing {

bool run_tool(const std::vector<std::string>& argv) {
  // A run without a result and one that ended unsuccessfully both give false, so the caller cannot
  // tell them apart.
  auto result = tavrin_core::support::run_process(argv, {.env = {}, .timeout = std::chrono::seconds(60)});
  return result && result->success();
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry, as in "/bin::/usr/bin", would otherwise look for the tool in the root
    // directory.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> le16_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (auto s : samples) {
    // Going through the unsigned type keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE
    // FF.
    auto v = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> le16_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  // Testing k + 1 drops an odd last byte, so 5 bytes give 2 samples, and empty input gives none.
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2)
    samples.push_back(static_cast<std::int16_t>(bytes[k] | (bytes[k + 1] << 8)));
  return samples;
}

bool make_speech_wav(const std::string& ssml, const std::filesystem::path& out, int rate, int channels) {
  auto raw = out.parent_path() / (out.stem().string() + ".espeak.wav");
  if (!run_tool({"espeak-ng", "-m", "-w", raw.string(), ssml})) return false;
  bool ok = run_tool({"sox", "-D", raw.string(), "-r", std::to_string(rate), "-c", std::to_string(channels),
                      "-b", "16", "-e", "signed-integer", out.string()});
  // The intermediate file goes whether or not sox succeeded.
  std::filesystem::remove(raw);
  return ok;
}

}  // namespace tavrin_testing
