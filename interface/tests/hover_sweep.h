#pragma once
// A pointer sweep over rows whose hover paints only their fills: no move
// builds a tree, and each frame drawn until the fills rest repaints only
// the rows the pointer left and entered, from the box that covers them,
// leaving the rest of the window as it was.

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "interface/framework/app.h"
#include "interface/tests/frame_pixels.h"

namespace tavrin::testing {

// Points down through the rows between `top` and `bottom`, along and
// across them at `x` and 40 px right of it.
inline std::vector<framework::Point> points_down(float x, float top, float bottom, int count) {
  std::vector<framework::Point> points;
  const int span = std::max(1, static_cast<int>(bottom - top - 4));
  for (int i = 0; i < count; ++i)
    points.push_back({x + static_cast<float>(i % 2) * 40, top + 2 + static_cast<float>(i * 9 % span)});
  return points;
}

// Moves the pointer of `w` to each of `points` in turn, as a hand does;
// `row_at` gives the row drawn last frame under a point. The frames
// presented add up to what a whole frame draws.
inline void sweep_rows(framework::Window& w, framework::App& app,
                       const std::function<std::optional<framework::Bounds>(framework::Point)>& row_at,
                       const std::vector<framework::Point>& points) {
  using namespace std::chrono_literals;
  QImage shown = whole_frame(w);
  (void)w.take_damage();
  const auto built = w.frame_count();
  std::optional<framework::Bounds> lit;
  int repainted = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto row = row_at(points[i]);
    w.dispatch_mouse_move({points[i], std::nullopt, {}});
    EXPECT_FALSE(w.needs_draw()) << i;
    // The fills fade in and out in frames of their own until they rest.
    QRect crossed;
    for (const auto& b : {lit, row})
      if (b) crossed |= device_of(*b, w.scale_factor());
    for (int frame = 0; frame < 30 && w.needs_layer_frame(); ++frame) {
      app.advance_clock(16ms);
      app.run_until_idle();
      ASSERT_FALSE(w.needs_draw()) << i << " " << frame;
      w.draw_layers();
      const auto changed = w.take_damage();
      if (!changed) continue;
      const QRect area(changed->x, changed->y, changed->width, changed->height);
      EXPECT_TRUE(crossed.contains(area)) << i << " " << frame;
      // Painted from the list's box up: what lies under it is left alone.
      EXPECT_TRUE(framework::covering(w.scene(), *changed, w.scale_factor())) << i << " " << frame;
      const QImage before = shown;
      w.paint_presented(shown, *changed, w.scale_factor(), false);
      EXPECT_TRUE(same_outside(shown, before, area)) << i << " " << frame;
      ++repainted;
    }
    EXPECT_FALSE(w.needs_layer_frame()) << i;
    lit = row;
  }
  EXPECT_EQ(w.frame_count(), built);
  EXPECT_GT(repainted, 0);
  w.refresh();
  w.draw();
  EXPECT_EQ(shown, whole_frame(w));
}

}  // namespace tavrin::testing
