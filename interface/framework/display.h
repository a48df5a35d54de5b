#pragma once

// The desktop's displays as the platform reports them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/geometry.h"

namespace tavrin::framework {

struct PlatformDisplay {
  std::uint64_t id = 0;  // stable while the display is connected (hash of its name)
  std::string name;
  // Logical pixels on the desktop; visible bounds leave out panels and docks.
  Bounds bounds;
  Bounds visible_bounds;
  float scale_factor = 1;
  bool primary = false;
  friend bool operator==(const PlatformDisplay&, const PlatformDisplay&) = default;
};

// Every display, the primary one first.
std::vector<PlatformDisplay> displays();
std::optional<PlatformDisplay> primary_display();
// "X11" on an X server, "Wayland" on a Wayland compositor, otherwise the
// platform's own name ("offscreen").
std::string compositor_name();

}  // namespace tavrin::framework
