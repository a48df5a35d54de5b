// A kept recording read back for a retry: any bytes in the file. What reads
// is whole 16-bit samples.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/audio/wav.h"

namespace {

// One file, rewritten for every input, in a folder made once.
const std::filesystem::path& recording_path() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-recording-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern) / "recording.wav";
  }();
  static const bool cleaned_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(recording_path().parent_path(), ignored);
                                      }) == 0;
  (void)cleaned_at_exit;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& path = recording_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t written = 0; written < size;) {
    auto n = ::write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  auto pcm = tavrin_core::audio::read_recording(path);
  if (pcm && pcm->size() % 2 != 0) std::abort();
  return 0;
}
