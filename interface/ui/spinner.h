#pragma once

// The spinning activity indicator.

#include <array>

#include "interface/framework/element.h"

namespace tavrin::ui {

// The activity indicator: twelve spokes, one turn a second, all spinners in step.
struct Spinner {
  framework::Hsla color;
  float size = 16;  // px, square

  // A canvas that paints the spokes and asks for the next frame while it is drawn.
  framework::AnyElement render() const;
};

// The four corners of spoke k (0 up, clockwise) in `bounds`.
std::array<framework::Point, 4> spoke_quad(framework::Bounds bounds, int k);
// The alpha factor of spoke k when the head is at step n.
float spoke_alpha(long n, int k);
// Paints the spokes at the current time of the thread's spinner clock.
void paint_spokes(framework::Bounds bounds, framework::Hsla color, framework::Window& window);

}  // namespace tavrin::ui
