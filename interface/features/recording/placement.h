#pragma once
// Where the window manager has put the recording window, as the recording
// window's view is told it. Logical pixels.

#include <cstdint>
#include <optional>

namespace tavrin::features::recording {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct RecordingPlacement {
  // The window's rectangle on the desktop.
  Rect window;
  // The layout covers the screen area (a strip or the whole screen), not a sized panel.
  bool covers_screen = false;
  // The screen's bounds and visible bounds with the window's origin subtracted.
  Rect screen_bounds;
  Rect visible_bounds;
  std::optional<std::uint64_t> display_id;
  bool overlay_capable = false;
  bool operator==(const RecordingPlacement&) const = default;
};

}  // namespace tavrin::features::recording
