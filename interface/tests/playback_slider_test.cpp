// The playback slider's geometry as a table, and the slider driven through
// the window's dispatch: a press on the thumb keeps it under the pointer, a
// press on the track jumps, a drag outside the slider goes on, a release
// unseen ends it at the next move, and a disabled slider reacts to nothing.

#include "interface/features/kit/transcription/playback_slider.h"

#include <gtest/gtest.h>

#include <vector>

#include "interface/framework/window.h"
#include "testing/interface_harness.h"

namespace tavrin::features::transcriptions::detail::playback_slider {
namespace {

using namespace framework;
namespace sc = slider_change;

TEST(PlaybackSliderGeometry, ThumbTravelAndValues) {
  struct Case {
    Bounds bounds;
    double position, duration;
    float thumb_x, length;
  };
  const Case cases[] = {
      {{{0, 0}, {220, 20}}, 5, 10, 110, 200},   // halfway
      {{{0, 0}, {220, 20}}, 20, 10, 210, 200},  // clamped to the end
      {{{0, 0}, {220, 20}}, -3, 10, 10, 200},   // clamped to the start
      {{{0, 0}, {220, 20}}, 3, 0, 10, 200},     // no duration: at the start
      {{{5, 0}, {12, 20}}, 3, 10, 15, 0},       // narrower than 20: no travel
  };
  for (const auto& c : cases) {
    const auto g = SliderGeometry::of(c.bounds, c.position, c.duration);
    EXPECT_FLOAT_EQ(g.thumb.x, c.thumb_x);
    EXPECT_FLOAT_EQ(g.length, c.length);
    EXPECT_FLOAT_EQ(g.thumb.y, 10);
  }
  const auto g = SliderGeometry::of({{0, 0}, {220, 20}}, 5, 10);
  EXPECT_DOUBLE_EQ(g.value_at(60, 0, 10), 2.5);
  EXPECT_DOUBLE_EQ(g.value_at(64, 4, 10), 2.5);
  EXPECT_DOUBLE_EQ(g.value_at(-50, 0, 10), 0);
  EXPECT_DOUBLE_EQ(g.value_at(500, 0, 10), 10);
  EXPECT_DOUBLE_EQ(SliderGeometry::of({{5, 0}, {12, 20}}, 3, 10).value_at(12, 0, 10), 0);
  EXPECT_TRUE(g.on_thumb({100, 0}));
  EXPECT_FALSE(g.on_thumb({120, 10}));  // right edge excluded
  EXPECT_TRUE(g.on_thumb({119.5f, 19.5f}));
}

struct SliderUi : ::testing::Test {
  testing::InterfaceHarness h;
  std::vector<SliderChange> changes;
  double position = 5, duration = 10;
  bool enabled = true;
  Window* w = nullptr;

  void SetUp() override {
    h.app->set_global(theme::Theme::for_appearance(true));
    w = &h.open({260, 40}, [this](Window& win, App& a) { return root(win, a); });
  }
  AnyElement root(Window&, App&) {
    {
      auto slider = PlaybackSlider::create(
          "slider",
          [this](const SliderChange& c, Window&, App&) {
            changes.push_back(c);
            if (auto* b = std::get_if<sc::Began>(&c)) position = b->seconds;
            if (auto* m = std::get_if<sc::Moved>(&c)) position = m->seconds;
          },
          position, duration);
      slider.enabled = enabled;
      return div().p(px(10)).flex_row().w(px(240)).child(std::move(slider));
    }
  }
  void frame() {
    h.app->run_until_idle();
    w->draw();
  }
  Bounds bounds() { return *w->bounds_of(*w->global_id_for(ElementId("slider"))); }
  void move(Point p, std::optional<MouseButton> held) {
    w->dispatch_mouse_move({p, held, {}});
    frame();
  }
};

TEST_F(SliderUi, PressDragAndRelease) {
  const Bounds b = bounds();
  EXPECT_FLOAT_EQ(b.size.height, 20);
  EXPECT_FLOAT_EQ(b.size.width, 220);
  const float x0 = b.origin.x + 10, cy = b.origin.y + 10;
  // On the thumb, 4 px right of its centre: the value stays, then follows the drag.
  const Point on_thumb{x0 + 100 + 4, cy};
  move(on_thumb, std::nullopt);
  w->dispatch_mouse_down({MouseButton::Left, on_thumb, {}, 1});
  frame();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], SliderChange(sc::Began{5}));
  EXPECT_EQ(w->cursor_style(), CursorStyle::PointingHand);
  move({on_thumb.x + 30, cy}, MouseButton::Left);
  EXPECT_EQ(changes.back(), SliderChange(sc::Moved{5 + 30.0 / 200 * 10}));
  // Outside the slider the drag goes on.
  move({250, 35}, MouseButton::Left);
  EXPECT_EQ(changes.back(), SliderChange(sc::Moved{10}));
  w->dispatch_mouse_up({MouseButton::Left, {250, 35}, {}, 1});
  frame();
  EXPECT_EQ(changes.back(), SliderChange(sc::Ended{}));
  const size_t after_release = changes.size();
  move({100, cy}, std::nullopt);
  EXPECT_EQ(changes.size(), after_release);

  // On the track: the thumb centre jumps to the pointer.
  w->dispatch_mouse_down({MouseButton::Left, {x0 + 50, cy}, {}, 1});
  frame();
  EXPECT_EQ(changes.back(), SliderChange(sc::Began{2.5}));
  // Released where the slider did not see it: the next move ends the drag.
  move({x0 + 60, cy}, std::nullopt);
  EXPECT_EQ(changes.back(), SliderChange(sc::Ended{}));
}

TEST_F(SliderUi, ADisabledSliderReactsToNothingAndGalleryPictures) {
  enabled = false;
  duration = 1;
  position = 0;
  frame();
  const Bounds b = bounds();
  move(b.center(), std::nullopt);
  w->dispatch_mouse_down({MouseButton::Left, b.center(), {}, 1});
  frame();
  w->dispatch_mouse_up({MouseButton::Left, b.center(), {}, 1});
  frame();
  EXPECT_TRUE(changes.empty());
  EXPECT_NE(w->cursor_style(), CursorStyle::PointingHand);
  enabled = true;
  duration = 10;
  position = 3;
  EXPECT_EQ(
      h.gallery("playback-slider", {260, 40}, [this](Window& win, App& a) { return root(win, a); }).size(),
      4u);
}

}  // namespace
}  // namespace tavrin::features::transcriptions::detail::playback_slider
