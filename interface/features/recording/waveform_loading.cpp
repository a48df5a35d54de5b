/*
 * Animates a row of bars while something is being processed. render remembers the start time under
 * the element's id, and each paint sends the elapsed seconds through levels for the heights,
 * bar_rects for the geometry and paint_bars for the drawing. Those functions keep no state, so the
 * same time and bounds give the same bars.
 */
#include "interface/features/recording/waveform_loading.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "interface/framework/window.h"

namespace tavrin::features::recording {

using namespace framework;

namespace waveform_loading {

namespace {
// A bell with its peak of 1 at zero; callers divide by a width w, and the value has dropped to 1/e
// at distance w.
double gauss(double z) { return std::exp(-z * z); }
// Runs from 0 to 1 with no slope at either end, so blends start and stop softly. The argument must
// already lie in 0..1.
double smoothstep(double x) { return x * x * (3 - 2 * x); }
}  // namespace

double profile(int k, double p) {
  const double q = p - 0.5;
  double v = 0;
  switch (k) {
    case 0:
      // The inner max keeps the base of pow from going negative, which would give NaN with a
      // fractional exponent. At the centre the sum is 1.18, which the final cap brings to 1.
      v = std::max(0.0, std::pow(std::max(0.0, 1 - 2 * std::abs(q)), 0.72) + 0.18 * gauss(q / 0.34));
      break;
    case 1:
      v = 0.9 * std::max(gauss((p - 0.28) / 0.15), gauss((p - 0.72) / 0.15)) + 0.24 * gauss(q / 0.32);
      break;
    case 2:
      v = std::max(0.0, 0.92 * gauss((p - 0.38) / 0.18) + 0.42 * gauss(4 * (p - 0.66)) + 0.16 * p + 0.12);
      break;
    case 3:
      v = std::max(0.0, 0.46 * (std::sin(2 * std::numbers::pi * p - 0.35 * std::numbers::pi) + 1) / 2 + 0.18 +
                            0.28 * gauss((p - 0.52) / 0.46));
      break;
    default: v = gauss(q / 0.08) + 0.32 * gauss(q / 0.28); break;
  }
  return std::min(v, 1.0);
}

std::vector<double> levels(unsigned n, double t) {
  std::vector<double> out;
  if (n == 0) return out;
  // With one bar the position i / (n - 1) would divide by zero, so it gets a fixed level.
  if (n == 1) return {0.36};
  // Each of the five profiles leads for 0.72 seconds. At t = 1.8 the cycle is at 0.5 and e is 2.5,
  // so k is 2 and the bars are halfway from profile 2 to profile 3. Profile 4 blends back into 0,
  // which closes the loop.
  const double cycle = t / 3.6;
  const double e = (cycle - std::floor(cycle)) * 5;
  const int k = std::clamp(static_cast<int>(std::floor(e)), 0, 4);
  const int next = k == 4 ? 0 : k + 1;
  const double f = std::clamp(e - k, 0.0, 1.0);
  const double intro = smoothstep(std::clamp(t / 0.22, 0.0, 1.0));
  const double s = smoothstep(f);
  const double wobble = std::sin(2 * t);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    const double p = double(i) / double(n - 1);
    const double a = profile(k, p), b = profile(next, p);
    double v =
        (a + s * (b - a)) * (0.94 + 0.06 * wobble) * intro + 0.035 * std::sin(0.68 * i + 5.4 * t) * intro;
    // The ripple can push the sum outside 0..1. After the clamp a level lies between 0.1 and 0.64;
    // at t = 0 the intro is 0 and every bar stands at 0.1.
    v = std::clamp(v, 0.0, 1.0);
    out.push_back(std::max(0.56 * v + 0.08, 0.1));
  }
  return out;
}

std::vector<Bounds> bar_rects(Bounds bounds, unsigned n, double t, float rem) {
  std::vector<Bounds> out;
  if (n == 0) return out;
  // One unit is 1 px at a rem of 16. Eleven bars then take 11 * 5 - 2 = 53 px, centred in the
  // bounds.
  const double unit = rem * 0.0625;
  const double b = 3 * unit, g = 2 * unit;
  const double total = n * (b + g) - g;
  const double x0 = bounds.origin.x + (bounds.size.width - total) / 2;
  const auto a = levels(n, t);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // Four units are set aside as the least height: in a 20 px box at that rem, level 0.1 gives
    // 5.6 px.
    const double h = a[i] * (bounds.size.height - 4 * unit) + 4 * unit;
    out.push_back({{float(x0 + i * (b + g)), float(bounds.origin.y + (bounds.size.height - h) / 2)},
                   {float(b), float(h)}});
  }
  return out;
}

void paint_bars(Bounds bounds, unsigned n, double t, Window& window) {
  // Half the bar's width, which makes the ends round.
  const float radius = window.rem_size() * 0.0625f * 1.5f;
  for (const Bounds& r : bar_rects(bounds, n, t, window.rem_size()))
    window.paint_quad({r, Fill::solid(white().opacity(0.78f)), Corners::all(radius), {}, {}});
}

}  // namespace waveform_loading

AnyElement WaveformLoading::render(Window& window, App& app) const {
  const Instant now = app.now();
  // The start lives under the id while the element is drawn frame after frame.
  const Instant started = *window.element_state<Instant>(id, [now] { return now; });
  const unsigned n = bars;
  return canvas([](Bounds, Window&, App&) {},
                [n, started](Bounds b, Window& w, App& a) {
                  waveform_loading::paint_bars(b, n, std::chrono::duration<double>(a.now() - started).count(),
                                               w);
                  w.request_animation_frame();
                })
      .style([](Style& s) { s.width = s.height = relative(1); });
}

}  // namespace tavrin::features::recording
