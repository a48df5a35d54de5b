#pragma once

// The animated level bars of the recording panel and the onboarding.

#include <vector>

#include "interface/framework/element.h"

namespace tavrin::ui {

// The animated level bars of the recording panel and the onboarding.
struct Waveform {
  unsigned bar_count = 20;
  double speed = 6.2;    // radians per second
  double motion = 0.38;  // 0..1: the moving share of each bar's height
  float level_db = -50;

  // A canvas filling its parent that paints the bars and asks for the next frame while drawn.
  framework::AnyElement render() const;
};

// The bars' rectangles in `bounds` at `rem` px per rem and time t seconds.
std::vector<framework::Bounds> bar_rects(const Waveform& w, framework::Bounds bounds, float rem, double t);
// The bars' colour for the level.
framework::Hsla bar_color(float level_db);
// Seconds since 2001-01-01 00:00:00 UTC by the wall clock.
double waveform_clock();
void paint_bars(const Waveform& w, framework::Bounds bounds, framework::Window& window, double t);

}  // namespace tavrin::ui
