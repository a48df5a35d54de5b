// What Hyprland sends: any bytes as the answer to a request and as the event
// stream. The event lines are the same however the stream is cut into
// reads, and no more than the longest line is ever held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/hyprland_replies.h"

namespace {

using tavrin_core::platform::hyprland::EventLines;

// The lines of the whole stream, overlong ones left out.
std::vector<std::string> expected_lines(std::string_view stream) {
  std::vector<std::string> lines;
  for (size_t end; (end = stream.find('\n')) != std::string_view::npos; stream.remove_prefix(end + 1)) {
    if (end <= EventLines::kLongestLine) lines.emplace_back(stream.substr(0, end));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace hyprland = tavrin_core::platform::hyprland;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hyprland::read_active_window(text);
  (void)hyprland::read_corner_radius(text);
  if (size < 2) return 0;

  // The first byte chooses the read sizes; long lines come from repeating
  // the stream.
  const size_t step = 1 + data[0] % 64;
  std::string stream(text.substr(1));
  if (data[1] & 1) {
    while (stream.size() <= EventLines::kLongestLine + 2) stream += stream;
  }
  EventLines lines;
  std::vector<std::string> seen;
  for (size_t at = 0, n = 0; at < stream.size(); at += n) {
    n = std::min(stream.size() - at, step * (1 + (n * 31 + at) % 4096));
    lines.feed(std::string_view(stream).substr(at, n),
               [&](std::string_view line) { seen.emplace_back(line); });
    if (lines.held() > EventLines::kLongestLine) std::abort();
  }
  if (seen != expected_lines(stream)) std::abort();
  return 0;
}
