/*
 * Draws an overlay scrollbar on top of a scrolled child and turns mouse input on it into scroll
 * offsets. In each frame prepaint compares the scroll offset with the one it recorded last,
 * decides from that and the time of the last activity whether the bar shows, and leaves the
 * outcome in frame_. After it, paint draws from frame_ and registers the mouse handlers; with
 * frame_ empty it paints the child alone. ScrollbarState outlives the frame and is shared by both
 * steps and the handlers, which change it and ask for a new frame instead of drawing.
 */
#include "interface/ui/scrollbar.h"

#include <algorithm>
#include <chrono>

#include "interface/framework/window.h"
#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/transition.h"

namespace tavrin::ui::scrollbar {

using framework::Bounds;

namespace {

double seconds(framework::Duration d) { return std::chrono::duration<double>(d).count(); }

// End padding: more where the strip's end sits in a corner of the window.
float end_padding(bool in_corner) { return in_corner ? 10.5f : 3.f; }

struct HandleSlot {
  framework::ScrollHandle handle;
};

}  // namespace

// The scheduled callback changes no state. It only forces a frame, in which prepaint finds the
// time used up and starts the fade.
void ScrollbarState::keep_shown(ScrollbarState& state, framework::Window& window, framework::App& app) {
  state.shown_at = app.now();
  // Replacing the task cancels the one before.
  state.hide_task = window.schedule(
      std::chrono::duration_cast<framework::Duration>(std::chrono::duration<double>(kShownFor)),
      [](framework::Window& w, framework::App&) { w.refresh(); });
}

// With a container 400 high, m = 400 and 3 px of padding at both ends, the groove is 394 long, the
// thumb 394 * 400 / 800 = 197, and 197 of travel is left. At s = 100 the thumb then starts 0.25 *
// 197 = 49.25 below the groove's top.
std::optional<Geometry> geometry(Bounds c, float top_inset, framework::Size window, float s, float m) {
  Geometry g;
  const float right = c.origin.x + c.size.width;
  const float top = c.origin.y + top_inset;
  const float bottom = c.origin.y + c.size.height;
  g.strip = {{right - kStripWidth, top}, {kStripWidth, bottom - top}};
  // Nothing to scroll means no bar, and it keeps the division by m below from meeting zero.
  if (m <= 0 || c.size.height <= 0) return std::nullopt;
  // Half a pixel of tolerance lets edges at fractional positions still count as touching the
  // window's edge.
  const bool at_right = std::abs(right - window.width) <= 0.5f;
  const float pad_top = end_padding(at_right && std::abs(top) <= 0.5f);
  const float pad_bottom = end_padding(at_right && std::abs(bottom - window.height) <= 0.5f);
  const float groove_top = top + pad_top;
  const float t = bottom - pad_bottom - groove_top;
  if (t <= 0) return std::nullopt;
  g.groove = {{right - 14, groove_top}, {kGrooveWidth, t}};
  const float h = c.size.height;
  // Never longer than the groove, however short the groove is.
  const float length = std::min(std::max(t * h / (h + m), kMinThumb), t);
  g.free_travel = t - length;
  // Clamped so that an offset outside 0..m cannot push the thumb out of the groove.
  const float along = std::clamp(s / m, 0.f, 1.f);
  g.thumb = {{g.groove.origin.x, groove_top + along * g.free_travel}, {kGrooveWidth, length}};
  return g;
}

float opacity(std::optional<framework::Instant> shown_at, framework::Instant now) {
  if (!shown_at) return 0;
  const double elapsed = seconds(now - *shown_at);
  if (elapsed < kShownFor) return 1;
  return fade_opacity(elapsed - kShownFor);
}

// `faded` may lie outside the fade: below 0 counts as its start and beyond kFadeFor as its end. At
// 0.15 s the easing gets 0.5.
float fade_opacity(double faded) {
  const float p = static_cast<float>(std::clamp(faded / kFadeFor, 0.0, 1.0));
  return 1 - theme::motion::ease_in_out(p);
}

framework::ScrollHandle keyed_scroll_handle(const std::string& key, framework::Window& window,
                                            framework::App&) {
  return window.element_state<HandleSlot>(framework::ElementId(key))->handle;
}

// At offset 800 with a page of 400 and a maximum of 1000, a page down stops at 1000. The inner max
// keeps the upper bound from falling below 0, which std::clamp does not allow. The horizontal
// offset is kept.
void scroll_by_page(const framework::ScrollHandle& handle, bool up) {
  const framework::Point o = handle.offset();
  const float page = handle.bounds().size.height;
  handle.set_offset({o.x, std::clamp(o.y + (up ? -page : page), 0.f, std::max(0.f, handle.max_offset().y))});
}

Scrollbar::Scrollbar(framework::AnyElement child, framework::ElementId id, framework::ScrollHandle handle,
                     float top_inset)
    : child_(std::move(child)), id_(std::move(id)), handle_(std::move(handle)), top_inset_(top_inset) {}

framework::LayoutId Scrollbar::request_layout(framework::Window& window, framework::App& app) {
  return child_->request_layout(window, app);
}

void Scrollbar::prepaint(Bounds bounds, framework::Window& window, framework::App& app) {
  child_->prepaint(bounds, window, app);
  // Cleared first, so that the early returns below leave paint without a bar from the previous
  // frame.
  frame_.reset();
  const float m = handle_.max_offset().y;
  auto state = window.element_state<ScrollbarState>(part_key(id_, "scrollbar"));
  const float s = handle_.offset().y;
  // The first frame only records the position.
  if ((state->last_offset && *state->last_offset != s) || state->drag_offset)
    ScrollbarState::keep_shown(*state, window, app);
  state->last_offset = s;
  auto g = geometry(bounds, top_inset_, window.viewport_size(), s, m);
  if (!g) return;
  // After 0.7 s without activity, `faded` is 0.1 and the last frame is scheduled 0.2 s ahead. Once
  // the opacity reaches 0, shown_at is cleared, which also ends this method at the check below.
  float o = 1;
  std::optional<double> faded;
  if (state->shown_at) {
    o = opacity(state->shown_at, app.now());
    const double since = seconds(app.now() - *state->shown_at);
    if (o <= 0) {
      state->shown_at.reset();
      state->faded_task.reset();
    } else if (since >= kShownFor && !state->drag_offset) {
      // The fade draws itself (paint); one frame more takes the thumb away.
      faded = since - kShownFor;
      state->faded_task = window.schedule(
          std::chrono::duration_cast<framework::Duration>(std::chrono::duration<double>(kFadeFor - *faded)),
          [](framework::Window& w, framework::App&) { w.refresh(); });
    }
  }
  // Without a shown bar no hitbox is inserted, so the strip does not block the mouse while it is
  // invisible.
  if (!state->shown_at) return;
  Frame f{*g, o, faded, 0, state};
  f.hitbox =
      window.insert_hitbox(g->strip, framework::HitboxBehavior::BlockMouse, framework::CursorStyle::Arrow);
  // The wheel still scrolls the content under the strip.
  window.scroll_with_wheel(f.hitbox, handle_.state());
  frame_ = std::move(f);
}

// The child is painted first so that the bar lies over it.
void Scrollbar::paint(Bounds bounds, framework::Window& window, framework::App& app) {
  child_->paint(bounds, window, app);
  if (!frame_) return;
  const Frame& f = *frame_;
  const auto& theme = theme::ActiveTheme::theme(app);
  const bool hovered = window.is_hovered(f.hitbox);
  const bool dragging = f.state->drag_offset.has_value();
  const Geometry& g = f.geometry;
  if (dragging || hovered) {
    framework::QuadPrim groove;
    groove.bounds = g.groove;
    groove.corner_radii = framework::Corners{5.5f, 5.5f, 5.5f, 5.5f};
    groove.background =
        framework::Fill::solid(theme.overlay_tint((theme.is_dark ? 0.045f : 0.05f) * f.opacity));
    window.paint_quad(groove);
  }
  // The idle thumb is narrower but keeps its right edge: 14 - 11 and 9 - 6 both leave 3 px to the
  // strip's edge, so it widens to the left on hover.
  Bounds thumb = g.thumb;
  if (!dragging && !hovered) {
    const float right = g.strip.origin.x + g.strip.size.width;
    thumb.origin.x = right - 9;
    thumb.size.width = kIdleThumbWidth;
  }
  framework::QuadPrim q;
  q.bounds = thumb;
  const float r = thumb.size.width / 2;
  q.corner_radii = framework::Corners{r, r, r, r};
  const framework::Hsla tint = theme.overlay_tint(theme.is_dark ? 0.55f : 0.5f);
  if (f.faded && !hovered) {
    // A layer of its own (kept under this scrollbar's id): the fade repaints
    // the thumb alone, without the frame.
    window.push_id(part_key(id_, "scrollbar-fade"));
    // q and tint are captured by value, so the callback uses none of this call's locals. It works
    // out the opacity from the seconds it is given, not from f.opacity.
    window.paint_layer(thumb, *f.faded, true, [q, tint](framework::Window& w, Bounds, double faded) {
      framework::QuadPrim at = q;
      at.background = framework::Fill::solid(tint.opacity(fade_opacity(faded)));
      w.paint_quad(at);
    });
    window.pop_id();
  } else {
    q.background = framework::Fill::solid(tint.opacity(f.opacity));
    window.paint_quad(q);
  }
  // A drag may take the pointer off the strip, where the hitbox's own cursor style no longer
  // applies.
  if (dragging) window.set_window_cursor_style(framework::CursorStyle::Arrow);
  // Each paint under the pointer restarts the 600 ms, and the refresh at their end paints again,
  // so the bar stays while the pointer rests on it.
  if (hovered) ScrollbarState::keep_shown(*f.state, window, app);

  // The handlers hold copies: capturing g by value copies the Geometry it refers to, and the local
  // `handle` avoids capturing `this`. They therefore do not depend on frame_, which the next
  // prepaint resets.
  auto* w = &window;
  const auto state = f.state;
  const auto handle = handle_;
  const auto hitbox = f.hitbox;
  // A press on the thumb records where it was gripped: at y = 110 on a thumb starting at 100,
  // drag_offset is 10. A press elsewhere in the strip moves one page towards the pointer.
  window.on_mouse_down([=](const framework::MouseDownEvent& e, framework::DispatchPhase ph) {
    if (ph != framework::DispatchPhase::Bubble || e.button != framework::MouseButton::Left ||
        !w->is_hovered(hitbox))
      return;
    if (e.position.y >= g.thumb.origin.y && e.position.y < g.thumb.origin.y + g.thumb.size.height)
      state->drag_offset = e.position.y - g.thumb.origin.y;
    else
      scroll_by_page(handle, e.position.y < g.thumb.origin.y);
    w->stop_propagation();
    w->refresh();
  });
  // Handled in the capture phase without a hover test, so a drag goes on outside the strip. A move
  // without the left button ends the drag, which covers a release that was never reported here.
  window.on_mouse_move([=](const framework::MouseMoveEvent& e, framework::DispatchPhase ph) {
    if (ph != framework::DispatchPhase::Capture || !state->drag_offset) return;
    if (e.pressed_button == framework::MouseButton::Left) {
      const float m = handle.max_offset().y;
      // The inverse of geometry(): with the groove at 3, 197 of travel, a grip of 10 and the
      // pointer at 62.25, this gives 49.25 / 197 = 0.25, a quarter of m. A thumb filling the
      // groove has no travel and gives 0.
      const float along =
          g.free_travel > 0
              ? std::clamp((e.position.y - *state->drag_offset - g.groove.origin.y) / g.free_travel, 0.f, 1.f)
              : 0.f;
      handle.set_offset({handle.offset().x, along * m});
      w->stop_propagation();
    } else {
      state->drag_offset.reset();
    }
    w->refresh();
  });
  window.on_mouse_up([=](const framework::MouseUpEvent& e, framework::DispatchPhase ph) {
    if (ph != framework::DispatchPhase::Capture || e.button != framework::MouseButton::Left ||
        !state->drag_offset)
      return;
    state->drag_offset.reset();
    // Counts the 600 ms from the release.
    ScrollbarState::keep_shown(*state, *w, w->app());
    w->stop_propagation();
    w->refresh();
  });
}

framework::AnyElement vertical_scrollbar(framework::StatefulDiv container, framework::ScrollHandle handle) {
  // Read before the container is moved from below. The container must already have an id, as the
  // result is dereferenced unchecked.
  framework::ElementId id = *container.element_id();
  return Scrollbar(framework::AnyElement(std::move(container).track_scroll(handle)), std::move(id), handle,
                   0);
}

framework::AnyElement vertical_scrollbar(framework::UniformList list, framework::ElementId id,
                                         const framework::UniformListScrollHandle& handle) {
  // The list follows the list handle while the bar works on the scroll handle inside it, so both
  // must come from the same `handle`.
  return Scrollbar(framework::AnyElement(std::move(list).track_scroll(handle)), std::move(id),
                   handle.scroll_handle(), 0);
}

}  // namespace tavrin::ui::scrollbar
