/*
 * Turns a playback position into a drawn slider and pointer input back into seconds.
 * SliderGeometry holds the mapping in both directions, and the canvas callbacks in into_element
 * use it. Prepaint registers the hitbox and hands its id to paint, which draws the track and thumb
 * and then installs the mouse listeners. A press reports Began, a drag Moved and a release Ended
 * through on_change; the listeners never change the position themselves, so the owner has to
 * supply a new one.
 */
#include "interface/features/kit/transcription/playback_slider.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::features::transcriptions::detail::playback_slider {

using namespace framework;

// Maps position to the thumb's centre. With x = 0, width 220 and 30 of 120 seconds, x0 is 10,
// length 200 and thumb.x 60. A duration of zero or less puts the thumb at the start, and a width
// under 20 gives length 0.
SliderGeometry SliderGeometry::of(Bounds b, double position, double duration) {
  SliderGeometry g;
  g.x0 = b.origin.x + 10;
  g.length = std::max(b.size.width - 20, 0.f);
  const double f = duration > 0 ? std::clamp(position / duration, 0.0, 1.0) : 0.0;
  g.thumb = {g.x0 + static_cast<float>(f) * g.length, b.origin.y + b.size.height / 2};
  return g;
}

// The inverse of the mapping in of(). Taking off grab first turns the pointer's x into the thumb's
// centre: x = 65 with grab 5 and the geometry above gives 50 / 200 * 120 = 30 seconds. The length
// test prevents a division by zero, and the clamp keeps drags past either end in range.
double SliderGeometry::value_at(float x, float grab, double duration) const {
  if (length <= 0) return 0;
  return std::clamp(static_cast<double>(x - grab - x0) / length, 0.0, 1.0) * duration;
}

bool SliderGeometry::on_thumb(Point p) const {
  return p.x >= thumb.x - 10 && p.x < thumb.x + 10 && p.y >= thumb.y - 10 && p.y < thumb.y + 10;
}

namespace {

// The grab offset while a drag is under way, kept under the slider's id.
struct DragState {
  // Empty means no drag. Zero is a valid offset, so it can't serve as that mark.
  std::optional<float> grab;
};

QuadPrim rounded_rect(Bounds bounds, float radius, Hsla color) {
  QuadPrim q;
  q.bounds = bounds;
  q.background = Fill::solid(color);
  q.corner_radii = Corners::all(radius);
  return q;
}

}  // namespace

AnyElement PlaybackSlider::into_element() && {
  // Both callbacks share ownership, because they run after this function has consumed the slider.
  auto self = std::make_shared<PlaybackSlider>(std::move(*this));
  // Written by prepaint and read by paint, so prepaint has to run first in each frame.
  auto hitbox = std::make_shared<std::uint64_t>(0);
  auto paint = [self, hitbox](Bounds b, Window& window, App& app) {
    const auto& t = theme::ActiveTheme::theme(app);
    const auto g = SliderGeometry::of(b, self->position, self->duration);
    const float cy = g.thumb.y;
    window.paint_quad(rounded_rect({{b.origin.x, cy - 2}, {b.size.width, 4}}, 2,
                                   t.overlay_tint(t.is_dark ? 0.15f : 0.10f)));
    // The filled part starts at the canvas edge, not at x0; at position 0 its 10 px lie beneath
    // the thumb.
    window.paint_quad(rounded_rect({{b.origin.x, cy - 2}, {g.thumb.x - b.origin.x, 4}}, 2,
                                   t.colors.text_primary.opacity(0.85f)));
    QuadPrim thumb = rounded_rect({{g.thumb.x - 10, cy - 10}, {20, 20}}, 10, white());
    thumb.border_widths = Edges<float>::all(1);
    thumb.border_color = t.overlay_tint(0.12f);
    window.paint_quad(thumb);
    // A disabled slider is still drawn but gets no listeners, so it reports nothing.
    if (!self->enabled) return;

    auto drag = window.element_state<DragState>(self->id);
    if (drag->grab) window.set_window_cursor_style(CursorStyle::PointingHand);
    Window* w = &window;
    const auto id = *hitbox;
    const auto duration = self->duration;
    const auto on_change = self->on_change;
    window.on_mouse_down([=](const MouseDownEvent& e, DispatchPhase phase) {
      if (phase != DispatchPhase::Bubble || e.button != MouseButton::Left || !w->is_hovered(id)) return;
      // A press on the thumb keeps its distance from the centre, so the value doesn't jump; a
      // press elsewhere on the canvas brings the centre to the pointer.
      drag->grab = g.on_thumb(e.position) ? e.position.x - g.thumb.x : 0.f;
      (*on_change)(slider_change::Began{g.value_at(e.position.x, *drag->grab, duration)}, *w, w->app());
      w->refresh();
    });
    window.on_mouse_move([=](const MouseMoveEvent& e, DispatchPhase phase) {
      // There is no hover test here: a drag goes on when the pointer leaves the slider.
      if (phase != DispatchPhase::Capture || !drag->grab) return;
      if (e.pressed_button == MouseButton::Left) {
        (*on_change)(slider_change::Moved{g.value_at(e.position.x, *drag->grab, duration)}, *w, w->app());
        w->stop_propagation();
      } else {
        // The release happened where the slider did not see it.
        drag->grab.reset();
        (*on_change)(slider_change::Ended{}, *w, w->app());
      }
      w->refresh();
    });
    window.on_mouse_up([=](const MouseUpEvent&, DispatchPhase phase) {
      if (phase != DispatchPhase::Capture || !drag->grab) return;
      // Cleared before the callback, so one drag reports Ended only once.
      drag->grab.reset();
      (*on_change)(slider_change::Ended{}, *w, w->app());
      w->stop_propagation();
      w->refresh();
    });
  };
  auto prepaint = [self, hitbox](Bounds b, Window& window, App&) {
    *hitbox = window.insert_hitbox(b, HitboxBehavior::Normal,
                                   self->enabled ? std::optional(CursorStyle::PointingHand) : std::nullopt);
  };
  AccessibilityProps a11y;
  a11y.role = Role::Slider;
  a11y.label = "Playback position";
  a11y.value = fmt::format("{}", self->position);
  a11y.min_value = 0;
  a11y.max_value = self->duration;
  auto root = div()
                  .id(self->id)
                  .flex_1()
                  .min_w(px(0))
                  .h(px(20))
                  .accessibility(std::move(a11y))
                  .child(canvas(std::move(prepaint), std::move(paint)).style([](Style& s) {
                    s.width = relative(1);
                    s.height = relative(1);
                  }));
  if (!self->enabled) return AnyElement(std::move(root).opacity(0.5f));
  return AnyElement(std::move(root));
}

}  // namespace tavrin::features::transcriptions::detail::playback_slider
