/*
 * Builds a field of dots whose size, brightness and lift follow a noise height, and paints it over
 * a dark plate. terrain_dots makes the rows from heights sampled by dots, laid_dots drops what
 * lies beyond the rounded top corners and groups the rest by level, and paint_terrain draws the
 * result under a mask. The phase shifts the noise slightly, so a steadily growing phase makes the
 * terrain drift. advance_phase keeps the phase that a page hands in.
 */
#include "interface/features/kit/stats/dot_terrain.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "interface/features/kit/stats/noise.h"
#include "interface/framework/window.h"

namespace tavrin::features::stats {

namespace {
// Smoothstep: maps 0 to 0, 0.5 to 0.5 and 1 to 1 with flat ends. Callers bring u into 0 to 1
// first, as the curve turns back outside it.
double smooth(double u) { return (3 - 2 * u) * u * u; }

// std::clamp(u, 0.0, 1.0), without branches: the heights come in no order.
double unit(double u) { return std::min(std::max(u, 0.0), 1.0); }
}  // namespace

std::vector<double> dots(double spacing, double t, double phase, std::size_t samples) {
  std::vector<double> heights;
  heights.reserve(samples);
  const double ty = 2.2 * t, p = 2.4 * phase;
  // Along the row, each field's points come one near another.
  noise::Fractal warp_x(1.6 * ty + 0.05 * p), warp_y(1.6 * ty - 0.02 * p), height;
  for (std::size_t k = 0; k < samples; ++k) {
    // Sample k sits at the centre of column 4k, the same (j + 0.5) * spacing that terrain_dots
    // uses for x, so heights and dots line up.
    const double nx = (4.0 * static_cast<double>(k) + 0.5) * spacing / 300 * (1.3 - 0.5 * t);
    const double f1 = warp_x(1.6 * nx);
    const double f2 = warp_y(1.6 * nx + 5.2);
    // The two warp fields displace the point at which the height is read, which bends the noise
    // into folds instead of round blobs.
    heights.push_back(height(1.3 * nx + 1.8 * f1 + 0.02 * p, 1.3 * ty + 1.8 * f2));
  }
  return heights;
}

std::vector<Dot> terrain_dots(double W, double H, double phase) {
  std::vector<Dot> out;
  if (W <= 0 || H <= 0) return out;
  // A height under about 7 px gives zero rows; the loop is then skipped and the division by rows
  // is never reached.
  const int rows = static_cast<int>(H / 8 * 1.15);
  out.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(W / 8) * 2);
  for (int i = 0; i < rows; ++i) {
    const double t = (i + 0.5) / rows;
    // Column spacing grows from about 6 px in the top row to about 10 px in the bottom one, which
    // gives the sense of depth.
    const double L = (0.5 * t + 0.75) * 8;
    const int columns = static_cast<int>(W / L) + 2;
    const double y0 = (std::pow(t, 1.1) * 1.02 + 0.03) * H;
    const double fade = 0.45 + 0.55 * smooth(std::min(1.0, t / 0.6));
    // The interpolation below reads heights[k + 1], hence the two extra samples: with 10 columns
    // the last j is 9, k is 2, and index 3 is the last of 4 samples.
    const auto heights = dots(L, t, phase, static_cast<std::size_t>(columns / 4 + 2));
    for (int j = 0; j < columns; ++j) {
      const double x = (j + 0.5) * L;
      const auto k = static_cast<std::size_t>(j / 4);
      const double h = heights[k] + (j % 4) * 0.25 * (heights[k + 1] - heights[k]);
      // Rises from 0 at x = 84 to 0.75 at x = 560, so the left side keeps a quarter of the
      // intensity found at the right.
      const double a = 0.75 * smooth(unit((x - 84) / 476));
      const double b = fade * smooth(unit((h - 0.32) / 0.48));
      const double I = b * (a + 0.25);
      // Brighter dots are lifted higher, and more so in lower rows: up to nearly 26 px at the
      // bottom.
      const double y = y0 - (2 * t + 1.2) * 8 * I;
      if (!(y > -8 && y < H + 8)) continue;
      out.push_back({x, y, I, t, static_cast<unsigned>(std::min(7.0, std::trunc(8 * I)))});
    }
  }
  return out;
}

framework::Hsla dot_color(unsigned level) {
  const double g = std::min(1.0, level / 7.0);
  struct C {
    double r, g, b, a;
  };
  const C c0{47, 58, 34, 140 / 255.0}, c1{169, 188, 138, 0.8}, c2{227, 233, 207, 1};
  const auto lerp = [](C p, C q, double u) {
    return C{p.r + (q.r - p.r) * u, p.g + (q.g - p.g) * u, p.b + (q.b - p.b) * u, p.a + (q.a - p.a) * u};
  };
  // Two linear pieces that meet at c1: level 0 is exactly c0, level 7 exactly c2, and level 3 lies
  // 6/7 of the way from c0 to c1.
  const C c = g < 0.5 ? lerp(c0, c1, 2 * g) : lerp(c1, c2, 2 * (g - 0.5));
  return framework::Hsla::from_rgba({static_cast<float>(c.r / 255), static_cast<float>(c.g / 255),
                                     static_cast<float>(c.b / 255), static_cast<float>(c.a)});
}

bool advance_phase(double& phase, bool& was_moving, framework::Instant started, framework::Instant now,
                   bool moving) {
  // The exchange runs only when not moving: it is true on the first call after a stop and false on
  // later ones, so the frozen phase is then left alone.
  if (moving || std::exchange(was_moving, false))
    phase = std::fmod(std::chrono::duration<double>(now - started).count(), 3600.0);
  was_moving = moving;
  return moving;
}

framework::DotsPrim laid_dots(framework::Bounds bounds, double phase, float r) {
  const double W = bounds.size.width, H = bounds.size.height;
  if (W <= 0 || H <= 0) return {};
  auto all = terrain_dots(W, H, phase);
  // Level after level, each in creation order; those off the rounded top
  // corners are left out.
  constexpr unsigned kLeftOut = 8;
  // A counting sort: counts are stored one slot up, so the running sum turns start[level] into
  // that level's first index and start.back() into the total. Levels 2, 0, 2 give level 0 index 0,
  // level 2 indices 1 and 2, and a total of 3.
  std::array<std::size_t, 9> start{};
  for (auto& d : all) {
    // Only the two r x r corner squares need the distance test against their arc's centre.
    if (d.y < r && (d.x < r || d.x > W - r)) {
      const double cx = d.x < r ? r : W - r;
      if (std::hypot(d.x - cx, d.y - r) > r) d.level = kLeftOut;
    }
    if (d.level < kLeftOut) ++start[d.level + 1];
  }
  for (std::size_t level = 1; level < start.size(); ++level) start[level] += start[level - 1];
  std::vector<framework::DotsPrim::Dot> laid(start.back());
  for (const auto& d : all) {
    if (d.level >= kLeftOut) continue;
    const auto rho = static_cast<float>(8 * (0.3 * d.intensity + 0.08) * (0.6 * d.row + 0.55));
    const float x = bounds.origin.x + static_cast<float>(d.x), y = bounds.origin.y + static_cast<float>(d.y);
    // Needs the left and top edge and the diameter, while x and y are the dot's centre. The
    // increment moves to the level's next free place and keeps creation order.
    laid[start[d.level]++] = {x - rho, y - rho, 2 * rho, d.level};
  }
  std::vector<framework::Hsla> colors;
  for (unsigned level = 0; level < kLeftOut; ++level) colors.push_back(dot_color(level));
  return {std::move(colors), std::move(laid)};
}

void paint_terrain(framework::Bounds bounds, framework::Window& window, double phase, float r) {
  window.paint_quad({bounds, framework::Fill::solid(framework::rgb(kPlateBase)), {r, r, 0, 0}, {}, {}});
  // Returns before the mask is pushed, so push and pop stay paired.
  if (bounds.size.width <= 0 || bounds.size.height <= 0) return;
  window.push_content_mask(bounds);
  window.paint(laid_dots(bounds, phase, r));
  window.pop_content_mask();
}

framework::AnyElement dot_terrain(double phase, float corner_radius, bool animate) {
  return framework::canvas(
             [](framework::Bounds, framework::Window&, framework::App&) {},
             [phase, corner_radius, animate](framework::Bounds b, framework::Window& w, framework::App&) {
               // The painter draws with the phase p it is handed, not the captured one, so the
               // layer can repaint at later phases without a new element.
               w.paint_layer(b, phase, animate,
                             [corner_radius](framework::Window& window, framework::Bounds at, double p) {
                               paint_terrain(at, window, p, corner_radius);
                             });
             })
      .style([](framework::Style& s) {
        s.position = framework::Position::Absolute;
        s.inset = framework::Edges<framework::Length>::all(framework::px(0));
      });
}

}  // namespace tavrin::features::stats
