#pragma once
// The session's status dot, with a pulsing halo while it listens or hears speech.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::recording::panel::status_dot {

struct StatusDot {
  framework::Hsla color;
  std::string label;
  bool pulsing = false;
  bool wide = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// The halo's diameter and alpha factor s seconds into the pulse, for a box of `height`.
struct Halo {
  float diameter = 0;
  float alpha = 0;
};
Halo halo_at(double seconds, float height);

}  // namespace tavrin::features::recording::panel::status_dot
