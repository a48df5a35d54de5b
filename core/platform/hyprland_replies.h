#pragma once
// What Hyprland sends back: the answers to the requests this backend makes
// and the lines of its event socket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/desktop.h"

namespace tavrin_core::platform::hyprland {

// The answer to "j/activewindow": the window, or none for "{}".
std::expected<std::optional<WindowInfo>, std::string> read_active_window(std::string_view answer);

// The answer to "j/getoption decoration:rounding": the rounding in pixels.
std::expected<uint32_t, std::string> read_corner_radius(std::string_view answer);

// The event socket's stream cut into lines. A line longer than
// `kLongestLine` is dropped whole (up to its line feed), so that a peer that
// never sends one holds at most that much.
class EventLines {
 public:
  static constexpr size_t kLongestLine = 64 * 1024;

  // Calls `line` with each complete line of `bytes` and what came before,
  // without its line feed.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // Bytes held of the line not yet ended.
  size_t held() const { return pending_.size(); }

 private:
  std::string pending_;
  bool dropping_ = false;  // inside a line that was too long
};

}  // namespace tavrin_core::platform::hyprland
