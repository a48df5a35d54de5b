/*
 * Carries elements through three passes in a fixed order: request_layout, prepaint, then paint.
 * Earlier passes leave layout ids, hitboxes, scroll state and shaped text in the element for the
 * later ones. Painting registers the listeners with the window and moves many of them out of the
 * element, so an element is painted once. What must outlast a frame, such as a press under way, a
 * tooltip's delay or an animation's start, lives in the window's element state, found by key under
 * the ids currently pushed.
 */
#include "interface/framework/element.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interface/framework/window.h"

namespace tavrin::framework {

namespace {

constexpr auto kTooltipDelay = std::chrono::milliseconds(500);

// Lengths are resolved against the shorter side and capped at half of it, so opposite arcs cannot
// overlap. In a 40 by 20 box the cap is 10, and a radius of 999 gives a pill shape.
Corners resolve_corners(const Style& s, Bounds b, float rem) {
  std::optional<float> base = std::min(b.size.width, b.size.height);
  auto r = [&](const Length& l) { return std::min(l.resolve_or_zero(base, rem), base.value_or(0) / 2); };
  return {r(s.corner_radius_lengths.top), r(s.corner_radius_lengths.right), r(s.corner_radius_lengths.bottom),
          r(s.corner_radius_lengths.left)};
}

// A press waits in `pending`. The release's capture phase moves it to `taken`, and the bubble
// phase uses it up, so a release elsewhere also clears the press and cannot leave half a click
// behind.
struct ClickState {
  std::optional<MouseDownEvent> pending;
  std::optional<MouseDownEvent> taken;
};
// The hover last reported to the listeners, kept across frames so that they hear changes and not
// repeats.
struct HoverState {
  bool hovered = false;
};
// `hover_start` is set exactly while the pointer counts as being over the element, `armed` while a
// timer is waiting, and `shown` tells whether the last paint asked for the tooltip.
struct TooltipState {
  std::optional<Instant> hover_start;
  Timer timer;
  bool armed = false;
  bool shown = false;
};

}  // namespace

// Shadows go first so that they lie under the box. The quad is left out when there is neither a
// background nor a border, and the radii are returned so the caller can clip the content to the
// same corners.
Corners paint_box(const Style& style, Bounds bounds, Window& window) {
  Corners radii = resolve_corners(style, bounds, window.rem_size());
  for (const auto& sh : style.box_shadows) window.paint(ShadowPrim{bounds, radii, sh});
  const auto& bw = style.border_widths;
  if (style.background || bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0)
    window.paint(QuadPrim{bounds, style.background, radii, bw, style.border_color});
  return radii;
}

namespace {

// A box whose background is its hover fill's.
Corners paint_hover_box(const Style& style, Bounds bounds, std::uint64_t hitbox,
                        const std::shared_ptr<const HoverFill>& fill, Window& window) {
  Corners radii = resolve_corners(style, bounds, window.rem_size());
  for (const auto& sh : style.box_shadows) window.paint(ShadowPrim{bounds, radii, sh});
  // Unlike paint_box, this sends the quad even without a border, since the fill has to have a box
  // to appear in.
  window.paint_hover_fill(QuadPrim{bounds, std::nullopt, radii, style.border_widths, style.border_color},
                          hitbox, fill);
  return radii;
}

// A box whose background or border is a part of the hover look around it.
Corners paint_hover_part_box(const Style& style, Bounds bounds, const Interactivity& in, Window& window) {
  Corners radii = resolve_corners(style, bounds, window.rem_size());
  for (const auto& sh : style.box_shadows) window.paint(ShadowPrim{bounds, radii, sh});
  window.paint_hover_part(
      bounds,
      [quad = QuadPrim{bounds, std::nullopt, radii, style.border_widths, {}}, plain = style.background,
       border = style.border_color, background_at = in.hover_background,
       border_at = in.hover_border](float h) -> Primitive {
        QuadPrim q = quad;
        // When a hover background function exists, an empty answer means no background at all. The
        // plain background is used when there is no such function.
        if (auto c = background_at ? background_at(h) : std::nullopt)
          q.background = Fill::solid(*c);
        else if (!background_at)
          q.background = plain;
        q.border_color = border_at ? border_at(h) : border;
        return q;
      });
  return radii;
}

// The box's look; `follows` when it opened a hover look for the parts
// inside (pop_hover_look after them).
struct PaintedLook {
  Corners radii;
  bool follows = false;
};

PaintedLook paint_look(const Style& look, Bounds bounds, std::uint64_t hitbox, const Interactivity* in,
                       Window& window) {
  // The fill takes precedence over the separate hover background and border, and it needs a hitbox
  // to follow. The look pushed here is popped by DivElement::paint after the children, which is
  // what `follows` tells it.
  if (in && in->hover_fill && hitbox) {
    PaintedLook painted{paint_hover_box(look, bounds, hitbox, in->hover_fill, window), true};
    window.push_hover_look(hitbox, in->hover_fill);
    return painted;
  }
  if (in && (in->hover_background || in->hover_border))
    return {paint_hover_part_box(look, bounds, *in, window)};
  return {paint_box(look, bounds, window)};
}

std::function<Hsla(float)> hover_text_of(const Interactivity* in) { return in ? in->hover_text : nullptr; }

// Whether the hover of an element changes nothing but its hover fill: its
// cursor, its listeners and its tooltip follow the last frame's hitboxes
// by themselves.
bool quiet_hover(const Interactivity* i) { return !i || (i->hover.empty() && !i->hover_style); }

}  // namespace

// Keeps the offset within the range the last prepaint stored: with a maximum of 120, a request for
// 150 becomes 120 and -5 becomes 0. The inner max keeps the upper bound from falling below the
// lower one, which std::clamp does not allow. The method can be const because the position is in
// the shared state.
void ScrollHandle::set_offset(Point p) const {
  state_->offset = {std::clamp(p.x, 0.f, std::max(0.f, state_->max_offset.x)),
                    std::clamp(p.y, 0.f, std::max(0.f, state_->max_offset.y))};
}

bool DivElement::scrolls() const {
  return d_.style.overflow_x == Overflow::Scroll || d_.style.overflow_y == Overflow::Scroll;
}

// Decides whether prepaint makes a hitbox. Without one, paint skips paint_listeners altogether, so
// a new kind of pointer listener has to be listed here to be heard.
bool DivElement::interactive() const {
  if (d_.style.cursor || scrolls()) return true;
  const Interactivity* i = d_.interactivity.get();
  return i && (!i->mouse_down.empty() || !i->mouse_down_out.empty() || !i->mouse_up.empty() ||
               !i->mouse_up_out.empty() || !i->capture_mouse_up.empty() || !i->mouse_move.empty() ||
               !i->scroll_wheel.empty() || !i->click.empty() || !i->hover.empty() || i->hover_style ||
               i->hover_fill || i->block_mouse || i->tooltip || i->focus);
}

Point DivElement::scroll_offset() const { return d_.scroll_state ? d_.scroll_state->offset : Point{}; }

// All three passes run inside this scope, so ids, rem size and inherited text style are the same
// in each, and state keys match between passes. The pops mirror the pushes. A return inside `f`
// leaves just the lambda, so the pops still run.
template <class F>
void DivElement::in_scope(Window& window, F&& f) {
  if (d_.id) window.push_id(*d_.id);
  if (d_.style.rem_size) window.push_rem(*d_.style.rem_size);
  window.push_text_style(d_.style.text);
  f();
  window.pop_text_style();
  if (d_.style.rem_size) window.pop_rem();
  if (d_.id) window.pop_id();
}

LayoutId DivElement::request_layout(Window& window, App& app) {
  in_scope(window, [&] {
    // Rebuilt on each call so that child_ids[i] belongs to children[i], which each_child relies
    // on. The children come first because the parent's own request needs their ids.
    d_.child_ids.clear();
    d_.child_ids.reserve(d_.children.size());
    for (auto& c : d_.children) d_.child_ids.push_back(c->request_layout(window, app));
    d_.layout_id = window.request_layout(d_.style, d_.child_ids);
  });
  return d_.layout_id;
}

namespace {

// Whether a child at `b` inside a clipping parent can be skipped: it has an
// area and lies wholly outside what the parent shows.
bool outside(Bounds b, Bounds mask) { return b.size.width > 0 && b.size.height > 0 && !b.intersects(mask); }

}  // namespace

template <class F>
void DivElement::each_child(Bounds bounds, bool clip, Window& window, F&& f) {
  // Read once at the start, so a caller that clips must push its mask before calling.
  const Bounds mask = window.content_mask();
  const Point off = scroll_offset();
  // Out-of-view children are skipped, unless the focus is inside this
  // element: the focused one keeps its keys while it is scrolled away.
  std::optional<bool> keep_all;
  for (std::size_t i = 0; i < d_.children.size(); ++i) {
    Bounds rel = window.layout_bounds(d_.child_ids[i]);
    // Layout bounds are relative to the parent. With the parent at (100, 50), a child at (10, 200)
    // and a scroll of 180 down, the child lands at (110, 70).
    Bounds at{{bounds.origin.x + rel.origin.x - off.x, bounds.origin.y + rel.origin.y - off.y}, rel.size};
    if (clip && outside(at, mask)) {
      // The focus question is put to the window at most once per call, when the first out-of-view
      // child turns up. The answer then holds for the remaining children.
      if (!keep_all) keep_all = window.focus_is_below_current();
      if (!*keep_all) continue;
    }
    f(*d_.children[i].get(), at);
  }
}

void DivElement::prepaint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    const Style& style = d_.style;
    // Dropped first, so an element that does not scroll, or has nowhere to keep a position, reads
    // a zero offset.
    d_.scroll_state.reset();
    if (scrolls()) {
      // Without an id or a handle there is nowhere to keep a position: the content only clips.
      if (d_.interactivity && d_.interactivity->scroll_handle)
        d_.scroll_state = d_.interactivity->scroll_handle->state();
      else if (d_.id)
        d_.scroll_state = window.element_state<ScrollHandle>("scroll")->state();
    }
    if (auto& st = d_.scroll_state) {
      Size content = window.layout_content_size(d_.layout_id);
      // The borders take room from the view but not from the content, so they add to the distance
      // that can be scrolled.
      Size inner{bounds.size.width - style.border_widths.left - style.border_widths.right,
                 bounds.size.height - style.border_widths.top - style.border_widths.bottom};
      st->bounds = bounds;
      st->content_size = content;
      // A 200 high box with 1 pixel borders shows 198, so content of 500 can scroll by 302. An
      // axis that does not scroll gets 0, which also pins its offset.
      st->max_offset = {
          style.overflow_x == Overflow::Scroll ? std::max(0.f, content.width - inner.width) : 0,
          style.overflow_y == Overflow::Scroll ? std::max(0.f, content.height - inner.height) : 0};
      // The kept offset may come from a frame with more content. If the 500 shrinks to 300, the
      // maximum drops to 102 and an offset of 302 is pulled back to it, before the children are
      // placed.
      st->offset = {std::clamp(st->offset.x, 0.f, st->max_offset.x),
                    std::clamp(st->offset.y, 0.f, st->max_offset.y)};
    }
    if (d_.id) window.record_bounds(bounds);
    if (d_.interactivity && d_.interactivity->control_area)
      window.insert_window_control_area(*d_.interactivity->control_area, bounds);
    // 0 stands for no hitbox, and paint tests for it before asking about hover or adding
    // listeners.
    d_.hitbox = 0;
    if (interactive())
      d_.hitbox =
          window.insert_hitbox(bounds,
                               d_.interactivity && d_.interactivity->block_mouse ? HitboxBehavior::BlockMouse
                                                                                 : HitboxBehavior::Normal,
                               style.cursor, quiet_hover(d_.interactivity.get()));
    // Either axis being other than Visible clips both, since the mask is the whole box.
    const bool clip = style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible;
    if (clip) window.push_content_mask(bounds);
    each_child(bounds, clip, window, [&](Element& child, Bounds at) { child.prepaint(at, window, app); });
    if (clip) window.pop_content_mask();
    // Comes after the children because their prepaint records where they are.
    if (d_.scroll_state) window.reveal_focus_in(*d_.scroll_state, bounds);
  });
}

// Opens a series of nested scopes on the window, draws the box, registers the listeners and then
// paints the children inside those scopes. Each scope is opened under a condition, and the same
// condition closes it at the end.
void DivElement::paint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    const bool hovered = d_.hitbox && window.is_hovered(d_.hitbox);
    Interactivity* in = d_.interactivity.get();
    // The hover look is a copy of the style; the plain look is the style itself.
    std::optional<Style> hover_look;
    // The style is copied just for a hovered element with a hover style, so other elements paint
    // without the copy.
    if (in && in->hover_style && hovered) {
      hover_look = d_.style;
      in->hover_style(*hover_look);
    }
    const Style& look = hover_look ? *hover_look : d_.style;
    const bool faded = look.opacity < 1 || look.kept_picture;
    if (faded) window.push_opacity(look.opacity, look.kept_picture);
    // The parts inside follow the same hover.
    const auto [radii, follows] = paint_look(look, bounds, d_.hitbox, in, window);

    // The click listeners serve the pointer, the keyboard and assistive technology alike.
    auto clicks = in && !in->click.empty()
                      ? std::make_shared<std::vector<ClickListener>>(std::move(in->click))
                      : nullptr;
    // Listeners outlive this call and capture by value. Capturing the reference would copy the
    // window itself, so they take a pointer.
    Window* w = &window;
    std::function<void()> press;
    if (clicks && d_.hitbox)
      press = [w, clicks, bounds] {
        // A press without the pointer clicks the element's centre.
        MouseDownEvent down{MouseButton::Left, bounds.center(), {}, 1};
        MouseUpEvent up{MouseButton::Left, bounds.center(), {}, 1};
        for (auto& f : *clicks) f(ClickEvent{down, up}, *w, w->app());
      };
    // A node is opened only for an element with something to do with keys, focus or actions. The
    // others leave their keys to the enclosing node.
    const bool node =
        in && (in->focus || !in->key_context.empty() || !in->actions.empty() || !in->key_down.empty());
    if (node) {
      window.begin_dispatch_node(in->focus ? &in->focus : nullptr,
                                 in->key_context.empty() ? nullptr : &in->key_context);
      // These attach to the node just opened, so they must follow begin_dispatch_node and come
      // before the children open nodes of their own.
      for (auto& a : in->actions) window.on_action_listener(a.name, a.capture, std::move(a.fn));
      for (auto& k : in->key_down) window.on_key_down_listener(std::move(k));
      // Return and Space work when the element can hold the focus, has click listeners and has a
      // role that keys press.
      if (in->focus && press && pressed_by_keys(d_.a11y.role)) window.on_key_press(press);
    }
    const bool a11y = d_.a11y.role != Role::None;
    const bool names = !d_.a11y.names_control.empty();
    if (names) window.push_control_name(d_.a11y.names_control);
    if (a11y) {
      AccessibilityNode node{d_.a11y, bounds};
      if (in && in->focus) {
        node.focusable = true;
        node.focused = in->focus.is_focused(window);
        // The closure keeps its own copy of the focus handle, since it may be called after this
        // element is gone.
        node.focus = [w, h = in->focus] { h.focus(*w); };
      }
      // Left empty when the element has no click listeners or no hitbox.
      node.press = press;
      window.push_accessibility(std::move(node));
    }

    if (d_.hitbox) paint_listeners(bounds, hovered, window, app, clicks);

    // Clipping goes by the plain style, as in prepaint, so a hover style cannot change how the
    // children are clipped between the two passes. The rounded corners do come from the look just
    // painted.
    const Style& style = d_.style;
    const bool clip = style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible;
    if (clip) window.push_content_mask(bounds, radii);
    // Only the texts right inside take its hover text colour.
    auto outer = window.exchange_hover_text(hover_text_of(in));
    each_child(bounds, clip, window, [&](Element& child, Bounds at) { child.paint(at, window, app); });
    window.exchange_hover_text(std::move(outer));
    // From here on the scopes close in the reverse of the order they were opened: mask,
    // accessibility node, control name, dispatch node, hover look, opacity. A new scope must keep
    // to that nesting.
    if (clip) window.pop_content_mask();
    if (a11y) window.pop_accessibility();
    if (names) window.pop_control_name();
    if (node) window.end_dispatch_node();
    if (follows) window.pop_hover_look();
    if (faded) window.pop_opacity();
  });
}

namespace {

// The element's own mouse listeners, for its hitbox `hb` drawn at `bounds`.
void paint_mouse_listeners(Interactivity& in, std::uint64_t hb, Bounds bounds, Window& window) {
  Window* w = &window;
  // The hover is asked for when the event arrives, not when the element is painted, so the answer
  // follows the pointer as it is then.
  for (auto& [button, f] : in.mouse_down)
    window.on_mouse_down([=, f = std::move(f)](const MouseDownEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Bubble && e.button == button && w->is_hovered(hb)) f(e, *w, w->app());
    });
  for (auto& [button, f] : in.mouse_up)
    window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Bubble && e.button == button && w->is_hovered(hb)) f(e, *w, w->app());
    });
  // The "out" listeners compare the position with the bounds instead of using the hover, so a
  // press on something drawn over the box does not count as outside. They run in the capture
  // phase, ahead of the bubble listeners, and this one hears all buttons.
  for (auto& f : in.mouse_down_out)
    window.on_mouse_down([=, f = std::move(f)](const MouseDownEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Capture && !bounds.contains(e.position)) f(e, *w, w->app());
    });
  for (auto& [button, f] : in.mouse_up_out)
    window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Capture && e.button == button && !bounds.contains(e.position))
        f(e, *w, w->app());
    });
  // Hears the release wherever the pointer is, which lets a drag end after it has left the
  // element.
  for (auto& [button, f] : in.capture_mouse_up)
    window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Capture && e.button == button) f(e, *w, w->app());
    });
  for (auto& f : in.mouse_move)
    window.on_mouse_move([=, f = std::move(f)](const MouseMoveEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Bubble && w->is_hovered(hb)) f(e, *w, w->app());
    });
  for (auto& f : in.scroll_wheel)
    window.on_scroll_wheel([=, f = std::move(f)](const ScrollWheelEvent& e, DispatchPhase ph) {
      if (ph == DispatchPhase::Bubble && w->is_hovered(hb)) f(e, *w, w->app());
    });
}

// A left press and release on the same element make a click.
void paint_click_listeners(std::uint64_t hb, Window& window,
                           const std::shared_ptr<std::vector<ClickListener>>& clicks) {
  Window* w = &window;
  // Kept in the window's element state, so a redraw between press and release does not lose the
  // press.
  auto state = window.element_state<ClickState>("click");
  window.on_mouse_down([=](const MouseDownEvent& e, DispatchPhase ph) {
    if (ph == DispatchPhase::Bubble && e.button == MouseButton::Left && w->is_hovered(hb)) state->pending = e;
  });
  window.on_mouse_up([=](const MouseUpEvent& e, DispatchPhase ph) {
    if (e.button != MouseButton::Left) return;
    if (ph == DispatchPhase::Capture) {
      // The capture phase comes first and takes the press over from `pending`; the bubble phase
      // below then decides whether the release makes a click.
      state->taken = std::exchange(state->pending, std::nullopt);
    } else if (auto down = std::exchange(state->taken, std::nullopt); down && w->is_hovered(hb)) {
      // Down and up on the same element make a click.
      for (auto& f : *clicks) f(ClickEvent{*down, e}, *w, w->app());
    }
  });
}

// The hover listeners hear each change of hover, checked now and on each move.
void paint_hover_listeners(Interactivity& in, std::uint64_t hb, Window& window) {
  Window* w = &window;
  auto state = window.element_state<HoverState>("hover");
  // Shared because `check` is copied into the move listener and also called directly below.
  auto listeners = std::make_shared<std::vector<HoverListener>>(std::move(in.hover));
  auto check = [=] {
    bool now = w->is_hovered(hb);
    if (now == state->hovered) return;
    // Stored before the listeners run, so a check started from inside one of them does not report
    // the same change again.
    state->hovered = now;
    for (auto& f : *listeners) f(now, *w, w->app());
  };
  window.on_mouse_move([=](const MouseMoveEvent&, DispatchPhase ph) {
    if (ph == DispatchPhase::Capture) check();
  });
  // Checked at paint as well, because an element can appear or shift under a pointer that is not
  // moving.
  check();
}

// Follows the hover: the delay starts on entering and ends with a frame;
// true once it has passed.
bool follow_tooltip(const std::shared_ptr<TooltipState>& tip, bool hovered, Window& window, Instant now) {
  // Leaving drops the start time and the timer, so coming back has to wait out the whole delay
  // again.
  if (!hovered) {
    tip->hover_start.reset();
    tip->timer.cancel();
    tip->armed = false;
    return false;
  }
  // Kept from the first call after entering, so repaints during the wait do not start the delay
  // afresh.
  if (!tip->hover_start) tip->hover_start = now;
  auto waited = now - *tip->hover_start;
  if (waited >= kTooltipDelay) return true;
  // Schedules what is left of the delay: entered 200 ms ago, the timer runs for 300 ms. `armed`
  // keeps repaints in the meantime from starting more timers.
  if (!tip->armed) {
    tip->armed = true;
    // The state owns the timer, so the callback holds it weakly.
    tip->timer = window.schedule(kTooltipDelay - waited, [weak = std::weak_ptr(tip)](Window& w, App&) {
      // Cleared before the refresh, so if the next paint finds the delay not quite over, it can
      // schedule the remainder.
      if (auto t = weak.lock()) t->armed = false;
      w.refresh();
    });
  }
  return false;
}

// The tooltip shows once the element has been hovered for the delay. The
// pointer's coming and going draws no frame until it shows or goes.
void paint_tooltip(const TooltipBuilder& tooltip, std::uint64_t hb, bool hovered, Window& window, App& app) {
  auto tip = window.element_state<TooltipState>("tooltip");
  // Remembered so that the move listener below knows whether a tooltip has to be taken away.
  tip->shown = follow_tooltip(tip, hovered, window, app.now());
  if (tip->shown) window.request_tooltip(tooltip);
  Window* w = &window;
  window.on_mouse_move([w, hb, weak = std::weak_ptr(tip)](const MouseMoveEvent&, DispatchPhase ph) {
    auto t = weak.lock();
    const bool now = w->is_hovered(hb);
    // `hover_start` doubles as the previous hover state, so this goes on only when the pointer has
    // just entered or left.
    if (ph != DispatchPhase::Capture || !t || now == t->hover_start.has_value()) return;
    // A tooltip on screen needs a frame to disappear. Otherwise a change of hover just starts or
    // cancels the timer.
    if (t->shown) w->refresh();
    follow_tooltip(t, now, *w, w->app().now());
  });
}

}  // namespace

// Called with a hitbox in place. Listeners that keep state fetch it from the window here, while
// the element's id is still pushed.
void DivElement::paint_listeners(Bounds bounds, bool hovered, Window& window, App& app,
                                 const std::shared_ptr<std::vector<ClickListener>>& clicks) {
  const auto hb = d_.hitbox;
  if (Interactivity* in = d_.interactivity.get()) {
    paint_mouse_listeners(*in, hb, bounds, window);
    // Click, hover and tooltip listeners exist only on elements with an id.
    if (clicks) paint_click_listeners(hb, window, clicks);
    if (!in->hover.empty()) paint_hover_listeners(*in, hb, window);
    if (in->tooltip) paint_tooltip(in->tooltip, hb, hovered, window, app);
  }
  if (d_.scroll_state) window.scroll_with_wheel(hb, d_.scroll_state);
}

}  // namespace tavrin::framework

namespace tavrin::framework {

// Everything the measuring needs is copied into the lambda, because layout calls it later, when
// the inherited text style has been popped. The result travels to paint through the shared
// `shaped_`.
LayoutId Text::request_layout(Window& window, App& app) {
  TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  const float size = ts.font_size_px(rem);
  const float line_h = ts.line_height_px(rem);
  std::vector<TextRun> runs = runs_;
  // Text without runs of its own becomes one run over its whole byte length in the inherited
  // style. Empty text keeps an empty list, which the truncating and clamping branches below test
  // for.
  if (runs.empty() && !text_.empty())
    runs.push_back(TextRun{text_.size(),
                           Font{ts.font_family, ts.font_weight, ts.font_style, ts.font_features}, ts.color,
                           ts.background, ts.underline, ts.strikethrough});
  const bool wrap = ts.white_space == WhiteSpace::Normal;
  const bool truncate = ts.truncate;
  // A line limit has a meaning only where lines wrap, so it is dropped for text that does not.
  const std::optional<std::uint32_t> clamp = wrap ? ts.line_clamp : std::nullopt;
  shaped_->align = ts.text_align;
  auto* system = &app.text_system();
  auto* cache = &window.shape_cache();
  auto shaped = shaped_;
  std::string content = text_;
  return window.request_measured_layout(Style{}, [=](const MeasureInput& in) {
    // A width fixed by layout wins over the available one. If neither is finite, the width stays
    // empty and the text is measured without a limit.
    std::optional<float> width = in.known_width;
    if (!width && std::isfinite(in.available_width)) width = in.available_width;
    // Layout may measure the same text several times, and an unchanged width reuses the last
    // shaping.
    if (shaped->shaped && shaped->width == width) return shaped->shaped->size();
    std::shared_ptr<const ShapedText> t;
    std::vector<TextRun> used = runs;
    std::optional<float> wrap_width = wrap ? width : std::nullopt;
    if (truncate && width && !runs.empty()) {
      wrap_width = std::nullopt;
      // Shaped on one line at full length first and cut only if it is too wide. The 0.01 leaves
      // room for rounding, so text that just fits does not get an ellipsis.
      t = cache->shape(*system, content, size, line_h, runs);
      if (t->size().width > *width + 0.01f) {
        t = cache->shape_truncated(*system, content, size, line_h, runs.front(), *width);
        // Cut text is in the first run's style alone, and the run's length is set to the new byte
        // count so that it covers exactly the text that was kept.
        used = {runs.front()};
        used.front().len = t->text().size();
      }
    } else if (clamp && width && !runs.empty()) {
      t = cache->shape_clamped(*system, content, size, line_h, runs, *width, *clamp);
      // The kept text (with its ellipsis) in the first run's font, for the
      // aligned shaping at paint.
      if (t->text().size() != content.size()) {
        used = {runs.front()};
        used.front().len = t->text().size();
      }
    } else {
      t = cache->shape(*system, content, size, line_h, runs, wrap_width);
    }
    // The width is stored with the shaping because the reuse test above compares it. The size,
    // runs and wrap width are what paint needs to shape the same text again with an alignment.
    shaped->width = width;
    shaped->shaped = t;
    shaped->font_size = size;
    shaped->line_height = line_h;
    shaped->runs = std::move(used);
    shaped->wrap = wrap_width;
    return t->size();
  });
}

void Text::paint(Bounds bounds, Window& window, App& app) {
  auto& s = *shaped_;
  // Text that was never measured has nothing to draw.
  if (!s.shaped) return;
  // Lines wrap as measured and sit aligned in the box the layout gave.
  s.placed = s.align == TextAlign::Left
                 ? s.shaped
                 : window.shape_cache().shape(app.text_system(), s.shaped->text(), s.font_size, s.line_height,
                                              s.runs, s.wrap, s.align, bounds.size.width);
  const Size size = s.placed->size();
  // The box grows to the text where the text is larger: 120 wide text in a 100 wide box gives a
  // 120 wide hover part, so the overflow is redrawn too.
  const Bounds box{bounds.origin,
                   {std::max(bounds.size.width, size.width), std::max(bounds.size.height, size.height)}};
  if (const auto& tint = window.hover_text())
    window.paint_hover_part(box, [text = TextPrim{s.placed, bounds.origin}, tint](float h) -> Primitive {
      TextPrim at = text;
      at.color = tint(h);
      return at;
    });
  else
    window.paint(TextPrim{s.placed, bounds.origin});
  // Passes on the full original text, even when what is drawn was cut or clamped.
  window.accessible_text(text_, bounds);
}

LayoutId Svg::request_layout(Window& window, App&) {
  // The style is pushed just long enough to read the colour that results from the inherited and
  // own text styles. Paint does not push it again, so the colour is kept in `color_`.
  window.push_text_style(style_.text);
  auto id = window.request_layout(style_, {});
  color_ = window.text_style().color;
  window.pop_text_style();
  return id;
}

void Svg::paint(Bounds bounds, Window& window, App&) {
  if (hover_color_) return window.paint_hover_svg(bounds, path_, hover_color_);
  window.paint_svg(bounds, path_, color_);
}

LayoutId Img::request_layout(Window& window, App&) { return window.request_layout(style_, {}); }

void Img::paint(Bounds bounds, Window& window, App&) { window.paint_image(bounds, image_); }

LayoutId Canvas::request_layout(Window& window, App&) { return window.request_layout(style_, {}); }
void Canvas::prepaint(Bounds bounds, Window& window, App& app) {
  if (prepaint_) prepaint_(bounds, window, app);
}
void Canvas::paint(Bounds bounds, Window& window, App& app) {
  if (paint_) paint_(bounds, window, app);
}

// The child is laid out as a root of its own, and an empty box takes its place among the siblings,
// so its size does not push them about.
LayoutId Deferred::request_layout(Window& window, App& app) {
  child_id_ = child_->request_layout(window, app);
  window.add_layout_root(child_id_);
  return window.request_layout(Style{}, {});
}

void Deferred::prepaint(Bounds bounds, Window& window, App&) {
  // The child starts where the empty box landed, with its own laid-out size. The window receives a
  // plain pointer, so this element has to live until the deferred drawing is done.
  window.defer_draw(child_.get(), {bounds.origin, window.layout_bounds(child_id_).size}, priority_);
}

void Deferred::paint(Bounds, Window& window, App&) { window.place_deferred(child_.get()); }

// Puts the given corner of the child at the point. With SwitchAnchor, each axis that overflows
// flips to the opposite corner, independently of the other axis and at most once.
Point Anchored::place(Point at, Size size, AnchorCorner corner, AnchorFit fit, float margin, Size win) {
  auto origin_for = [&](AnchorCorner c) {
    Point p = at;
    if (c == AnchorCorner::TopRight || c == AnchorCorner::BottomRight) p.x -= size.width;
    if (c == AnchorCorner::BottomLeft || c == AnchorCorner::BottomRight) p.y -= size.height;
    return p;
  };
  Point p = origin_for(corner);
  if (fit == AnchorFit::SwitchAnchor) {
    bool left = corner == AnchorCorner::TopLeft || corner == AnchorCorner::BottomLeft;
    bool top = corner == AnchorCorner::TopLeft || corner == AnchorCorner::TopRight;
    // In an 800 wide window with margin 8, a 200 wide child anchored by its left at 700 would end
    // at 900, past 792. Its right side is anchored instead and it starts at 500.
    if (left && p.x + size.width > win.width - margin)
      left = false;
    else if (!left && p.x < margin)
      left = true;
    if (top && p.y + size.height > win.height - margin)
      top = false;
    else if (!top && p.y < margin)
      top = true;
    p = origin_for(top ? (left ? AnchorCorner::TopLeft : AnchorCorner::TopRight)
                       : (left ? AnchorCorner::BottomLeft : AnchorCorner::BottomRight));
  }
  // Whatever the corner, the child stays inside the window with the margin.
  p.x = std::max(margin, std::min(p.x, win.width - margin - size.width));
  // The margin is applied last, so a child taller than the window keeps its top edge in view and
  // runs over at the bottom. The same holds for the left edge above.
  p.y = std::max(margin, std::min(p.y, win.height - margin - size.height));
  return p;
}

// Places the child against a box instead of a point. A top corner puts it below the box and a
// bottom corner above, while left or right picks the edges that line up.
Point Anchored::place_about(Bounds box, Size size, AnchorCorner corner, float margin, Size win) {
  bool below = corner == AnchorCorner::TopLeft || corner == AnchorCorner::TopRight;
  bool left_aligned = corner == AnchorCorner::TopLeft || corner == AnchorCorner::BottomLeft;
  auto y_for = [&](bool b) { return b ? box.bottom() : box.top() - size.height; };
  auto x_for = [&](bool l) { return l ? box.left() : box.right() - size.width; };
  auto fits_y = [&](float y) { return y >= margin && y + size.height <= win.height - margin; };
  auto fits_x = [&](float x) { return x >= margin && x + size.width <= win.width - margin; };
  // Switches only if the other side really fits, whereas place flips on overflow alone. In a 600
  // high window with margin 8, a box from 540 to 570 has no room below for a 100 high child, so it
  // goes above at 440.
  if (!fits_y(y_for(below)) && fits_y(y_for(!below))) below = !below;
  if (!fits_x(x_for(left_aligned)) && fits_x(x_for(!left_aligned))) left_aligned = !left_aligned;
  Point p{x_for(left_aligned), y_for(below)};
  // Fitting neither way, it is kept inside the window with the margin.
  p.x = std::max(margin, std::min(p.x, win.width - margin - size.width));
  p.y = std::max(margin, std::min(p.y, win.height - margin - size.height));
  return p;
}

LayoutId Anchored::request_layout(Window& window, App& app) {
  child_id_ = child_->request_layout(window, app);
  window.add_layout_root(child_id_);
  Style s;
  // Absolute positioning takes the placeholder out of the parent's flow, while the child is
  // measured as a separate root.
  s.position = Position::Absolute;
  return window.request_layout(s, {});
}

void Anchored::prepaint(Bounds bounds, Window& window, App& app) {
  Size size = window.layout_bounds(child_id_).size;
  Point at = position_.value_or(bounds.origin);
  // A placement function decides first, then a box to sit beside, then a point, which defaults to
  // where the placeholder landed. The result is stored because paint uses it and ignores the
  // bounds it is given.
  child_bounds_ = {placement_ ? placement_(size)
                   : box_     ? place_about(*box_, size, corner_, margin_, window.viewport_size())
                              : place(at, size, corner_, fit_, margin_, window.viewport_size()),
                   size};
  child_->prepaint(child_bounds_, window, app);
}

void Anchored::paint(Bounds, Window& window, App& app) { child_->paint(child_bounds_, window, app); }

namespace {
struct AnimationStart {
  Instant started;
  bool done = false;
};
}  // namespace

LayoutId AnimationElement::request_layout(Window& window, App& app) {
  // The start time is created the first time this id is seen and found again on later frames, so
  // rebuilding the element does not restart the animation. It is looked up before the id is
  // pushed, so it belongs to the surrounding scope.
  auto st = window.element_state<AnimationStart>(id_, [&] { return AnimationStart{app.now()}; });
  double elapsed = std::chrono::duration<double>(app.now() - st->started).count();
  auto [delta, done] = animation_.progress(elapsed);
  st->done = done;
  // Frames are requested one at a time, and the requests stop once the animation reports that it
  // is done.
  if (!done) window.request_animation_frame();
  window.push_id(id_);
  // The child is built anew for each frame from the current progress. It is built and laid out
  // under the id that prepaint and paint push again, so its own state is found in all three
  // passes.
  child_ = build_(delta);
  auto id = child_->request_layout(window, app);
  window.pop_id();
  return id;
}

void AnimationElement::prepaint(Bounds bounds, Window& window, App& app) {
  window.push_id(id_);
  child_->prepaint(bounds, window, app);
  window.pop_id();
}

void AnimationElement::paint(Bounds bounds, Window& window, App& app) {
  window.push_id(id_);
  child_->paint(bounds, window, app);
  window.pop_id();
}

void ScaledAboutCenter::prepaint(Bounds bounds, Window& window, App& app) {
  child_->prepaint(bounds, window, app);
}

void ScaledAboutCenter::paint(Bounds bounds, Window& window, App& app) {
  // Scales just the drawing between the push and the pop, about the centre of the bounds. Layout
  // and prepaint used the unscaled bounds, so the child's hitboxes keep their full size.
  window.paint(PushScale{bounds.center(), scale_});
  child_->paint(bounds, window, app);
  window.paint(PopScale{});
}

}  // namespace tavrin::framework
