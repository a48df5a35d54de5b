#pragma once
// The transcribing animation: bars morphing through five profiles over a
// 3.6-second cycle, after a short intro ramp.

#include <vector>

#include "interface/framework/element.h"

namespace tavrin::features::recording {

struct WaveformLoading {
  framework::ElementId id;
  unsigned bars = 20;

  // A canvas filling its parent; it asks for the next frame on every paint.
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

namespace waveform_loading {
// Profile k (0..4) at p in 0..1, capped at 1.
double profile(int k, double p);
// The level A of each of `n` bars at t seconds since the start.
std::vector<double> levels(unsigned n, double t);
// The bars' rectangles in `bounds` at `rem` px per rem.
std::vector<framework::Bounds> bar_rects(framework::Bounds bounds, unsigned n, double t, float rem);
void paint_bars(framework::Bounds bounds, unsigned n, double t, framework::Window& window);
}  // namespace waveform_loading

}  // namespace tavrin::features::recording
