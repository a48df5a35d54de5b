/*
 * Computes a row of level bars from the settings, the bounds and a time, and paints them as
 * rounded rectangles. No state is kept between frames: render() copies the settings into a canvas
 * that reads the clock at each paint, so the same inputs give the same bars.
 */
#include "interface/ui/waveform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "interface/framework/window.h"

namespace tavrin::ui {

namespace {
// Maps -50 dB to 0, -25 dB to 0.5 and 0 dB to 1; levels beyond either end are clamped.
float level_of(float db) { return std::clamp((db + 50) / 50, 0.f, 1.f); }
}  // namespace

std::vector<framework::Bounds> bar_rects(const Waveform& wf, framework::Bounds bounds, float rem, double t) {
  std::vector<framework::Bounds> out;
  if (wf.bar_count == 0) return out;
  const double n = wf.bar_count;
  const double u = rem / 16;
  const double W = bounds.size.width / u, H = bounds.size.height / u;
  // Bars are 3 wide with gaps of 2, so 20 bars take 98 and a width of 120 leaves 11 on each side.
  const double x0 = (W - (5 * n - 2)) / 2;
  const double l = level_of(wf.level_db);
  for (unsigned i = 0; i < wf.bar_count; ++i) {
    // Scatters the bars' phases by index alone, so neighbours move out of step yet each bar keeps
    // its phase from frame to frame.
    const double r = std::sin((i + 1) * 12.9898) * 43758.5453;
    const double phase = r - std::floor(r);
    const double s = std::sin(phase * 2 * std::numbers::pi + t * wf.speed);
    // With a motion of 0.38, v swings between 0.24 and 1.
    const double v = s * wf.motion + (1 - wf.motion);
    // Lowers the bars towards the ends: of 20, bar 0 gets 0.5 and bar 10 gets 1.
    const double taper = 1 - 0.5 * std::abs(i - n / 2) / std::max(n / 2, 1.0);
    // The floor of 0.1 keeps silent bars visible: in a height of 40 they are 0.1 * 36 + 4 = 7.6
    // tall.
    const double h = std::max(v * l * taper, 0.1) * (H - 4) + 4;
    out.push_back({{static_cast<float>((5 * i + x0) * u + bounds.origin.x),
                    static_cast<float>((H - h) / 2 * u + bounds.origin.y)},
                   {static_cast<float>(3 * u), static_cast<float>(h * u)}});
  }
  return out;
}

framework::Hsla bar_color(float level_db) {
  return framework::white().opacity(0.6f * level_of(level_db) + 0.4f);
}

double waveform_clock() {
  using namespace std::chrono;
  const double unix_seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return std::max(unix_seconds, 0.0) - 978307200.0;
}

void paint_bars(const Waveform& wf, framework::Bounds bounds, framework::Window& window, double t) {
  const float u = window.rem_size() / 16;
  const auto color = bar_color(wf.level_db);
  for (const auto& b : bar_rects(wf, bounds, window.rem_size(), t))
    window.paint(framework::QuadPrim{b,
                                     framework::Fill::solid(color),
                                     framework::Corners{1.5f * u, 1.5f * u, 1.5f * u, 1.5f * u},
                                     {},
                                     {}});
}

framework::AnyElement Waveform::render() const {
  const Waveform wf = *this;
  return framework::canvas(nullptr,
                           [wf](framework::Bounds b, framework::Window& w, framework::App&) {
                             paint_bars(wf, b, w, waveform_clock());
                             w.request_animation_frame();
                           })
      .style([](framework::Style& s) { s.width = s.height = framework::relative(1); });
}

}  // namespace tavrin::ui
