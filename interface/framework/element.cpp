#include "interface/framework/element.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interface/framework/window.h"

namespace tavrin::framework {

namespace {

constexpr auto kTooltipDelay = std::chrono::milliseconds(500);

Corners resolve_corners(const Style& s, Bounds b, float rem) {
  std::optional<float> base = std::min(b.size.width, b.size.height);
  auto r = [&](const Length& l) { return std::min(l.resolve_or_zero(base, rem), base.value_or(0) / 2); };
  return {r(s.corner_radius_lengths.top), r(s.corner_radius_lengths.right), r(s.corner_radius_lengths.bottom),
          r(s.corner_radius_lengths.left)};
}

struct ClickState {
  std::optional<MouseDownEvent> pending;
  std::optional<MouseDownEvent> taken;
};
struct HoverState {
  bool hovered = false;
};
struct TooltipState {
  std::optional<Instant> hover_start;
  Timer timer;
  bool armed = false;
};

}  // namespace

void ScrollHandle::set_offset(Point p) const {
  state_->offset = {std::clamp(p.x, 0.f, std::max(0.f, state_->max_offset.x)),
                    std::clamp(p.y, 0.f, std::max(0.f, state_->max_offset.y))};
}

bool Div::interactive() const {
  return !mouse_down_.empty() || !mouse_down_out_.empty() || !mouse_up_.empty() || !mouse_up_out_.empty() ||
         !capture_mouse_up_.empty() || !mouse_move_.empty() || !scroll_.empty() || !click_.empty() ||
         !hover_.empty() || hover_style_ || block_mouse_ || tooltip_ || style_.cursor ||
         style_.overflow_y == Overflow::Scroll || style_.overflow_x == Overflow::Scroll || bool(focus_);
}

Point Div::scroll_offset() const { return scroll_state_ ? scroll_state_->offset : Point{}; }

template <class F>
void Div::in_scope(Window& window, F&& f) {
  if (id_) window.push_id(*id_);
  if (style_.rem_size) window.push_rem(*style_.rem_size);
  window.push_text_style(style_.text);
  f();
  window.pop_text_style();
  if (style_.rem_size) window.pop_rem();
  if (id_) window.pop_id();
}

LayoutId Div::request_layout(Window& window, App& app) {
  in_scope(window, [&] {
    child_ids_.clear();
    for (auto& c : children_) child_ids_.push_back(c->request_layout(window, app));
    layout_id_ = window.request_layout(style_, child_ids_);
  });
  return layout_id_;
}

void Div::prepaint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    if (style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll) {
      if (scroll_handle_)
        scroll_state_ = scroll_handle_->state();
      else
        scroll_state_ = window.element_state<ScrollHandle>("scroll")->state();
      Size content = window.layout_content_size(layout_id_);
      Size inner{bounds.size.width - style_.border_widths.left - style_.border_widths.right,
                 bounds.size.height - style_.border_widths.top - style_.border_widths.bottom};
      scroll_state_->bounds = bounds;
      scroll_state_->content_size = content;
      scroll_state_->max_offset = {
          style_.overflow_x == Overflow::Scroll ? std::max(0.f, content.width - inner.width) : 0,
          style_.overflow_y == Overflow::Scroll ? std::max(0.f, content.height - inner.height) : 0};
      scroll_state_->offset = {std::clamp(scroll_state_->offset.x, 0.f, scroll_state_->max_offset.x),
                               std::clamp(scroll_state_->offset.y, 0.f, scroll_state_->max_offset.y)};
    }
    if (id_) window.record_bounds(bounds);
    if (control_area_) window.insert_window_control_area(*control_area_, bounds);
    if (interactive())
      hitbox_ = window.insert_hitbox(
          bounds, block_mouse_ ? HitboxBehavior::BlockMouse : HitboxBehavior::Normal, style_.cursor);
    const bool clip = style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible;
    if (clip) window.push_content_mask(bounds);
    Point off = scroll_offset();
    for (std::size_t i = 0; i < children_.size(); ++i) {
      Bounds rel = window.layout_bounds(child_ids_[i]);
      children_[i]->prepaint(
          {{bounds.origin.x + rel.origin.x - off.x, bounds.origin.y + rel.origin.y - off.y}, rel.size},
          window, app);
    }
    if (clip) window.pop_content_mask();
  });
}

void Div::paint(Bounds bounds, Window& window, App& app) {
  in_scope(window, [&] {
    const float rem = window.rem_size();
    const bool hovered = hitbox_ && window.is_hovered(hitbox_);
    painted_ = style_;
    if (hover_style_ && hovered) hover_style_(painted_);
    const bool faded = painted_.opacity < 1;
    if (faded) window.push_opacity(painted_.opacity);
    Corners radii = resolve_corners(painted_, bounds, rem);
    for (const auto& sh : painted_.box_shadows) window.paint(ShadowPrim{bounds, radii, sh});
    const auto& bw = painted_.border_widths;
    if (painted_.background || bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0)
      window.paint(QuadPrim{bounds, painted_.background, radii, bw, painted_.border_color});

    const bool node = focus_ || !key_context_.empty() || !actions_.empty() || !key_down_.empty();
    if (node) {
      window.begin_dispatch_node(focus_ ? &focus_ : nullptr, key_context_.empty() ? nullptr : &key_context_);
      for (auto& a : actions_) window.on_action_listener(a.name, a.capture, std::move(a.fn));
      for (auto& [k] : key_down_) window.on_key_down_listener(std::move(k));
    }
    auto clicks = click_.empty() ? nullptr : std::make_shared<decltype(click_)>(std::move(click_));
    const bool a11y = a11y_.role != Role::None;
    if (a11y) {
      AccessibilityNode node{a11y_, bounds};
      node.focusable = bool(focus_);
      node.focused = focus_ && focus_.is_focused(window);
      Window* w = &window;
      if (clicks && hitbox_)
        node.press = [w, clicks, bounds] {
          // A press from assistive technology clicks the element's centre.
          MouseDownEvent down{MouseButton::Left, bounds.center(), {}, 1};
          MouseUpEvent up{MouseButton::Left, bounds.center(), {}, 1};
          for (auto& [f] : *clicks) f(ClickEvent{down, up}, *w, w->app());
        };
      if (focus_) node.focus = [w, h = focus_] { h.focus(*w); };
      window.push_accessibility(std::move(node));
    }

    if (hitbox_) {
      Window* w = &window;
      const auto hb = hitbox_;
      for (auto& [button, f] : mouse_down_)
        window.on_mouse_down([=, f = std::move(f)](const MouseDownEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Bubble && e.button == button && w->is_hovered(hb)) f(e, *w, w->app());
        });
      for (auto& [button, f] : mouse_up_)
        window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Bubble && e.button == button && w->is_hovered(hb)) f(e, *w, w->app());
        });
      for (auto& [f] : mouse_down_out_)
        window.on_mouse_down([=, f = std::move(f)](const MouseDownEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Capture && !bounds.contains(e.position)) f(e, *w, w->app());
        });
      for (auto& [button, f] : mouse_up_out_)
        window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Capture && e.button == button && !bounds.contains(e.position))
            f(e, *w, w->app());
        });
      for (auto& [button, f] : capture_mouse_up_)
        window.on_mouse_up([=, f = std::move(f)](const MouseUpEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Capture && e.button == button) f(e, *w, w->app());
        });
      for (auto& [f] : mouse_move_)
        window.on_mouse_move([=, f = std::move(f)](const MouseMoveEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Bubble && w->is_hovered(hb)) f(e, *w, w->app());
        });
      for (auto& [f] : scroll_)
        window.on_scroll_wheel([=, f = std::move(f)](const ScrollWheelEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Bubble && w->is_hovered(hb)) f(e, *w, w->app());
        });
      if (clicks) {
        auto state = id_ ? window.element_state<ClickState>("click") : std::make_shared<ClickState>();
        window.on_mouse_down([=](const MouseDownEvent& e, DispatchPhase ph) {
          if (ph == DispatchPhase::Bubble && e.button == MouseButton::Left && w->is_hovered(hb))
            state->pending = e;
        });
        window.on_mouse_up([=](const MouseUpEvent& e, DispatchPhase ph) {
          if (e.button != MouseButton::Left) return;
          if (ph == DispatchPhase::Capture) {
            state->taken = std::exchange(state->pending, std::nullopt);
          } else if (auto down = std::exchange(state->taken, std::nullopt); down && w->is_hovered(hb)) {
            // Down and up on the same element make a click.
            for (auto& [f] : *clicks) f(ClickEvent{*down, e}, *w, w->app());
          }
        });
      }
      if (!hover_.empty()) {
        auto state = id_ ? window.element_state<HoverState>("hover")
                         : std::make_shared<HoverState>(HoverState{window.is_hovered(hb)});
        auto listeners = std::make_shared<decltype(hover_)>(std::move(hover_));
        auto check = [=] {
          bool now = w->is_hovered(hb);
          if (now == state->hovered) return;
          state->hovered = now;
          for (auto& [f] : *listeners) f(now, *w, w->app());
        };
        window.on_mouse_move([=](const MouseMoveEvent&, DispatchPhase ph) {
          if (ph == DispatchPhase::Capture) check();
        });
        if (id_) check();
      }
      if (scroll_state_) {
        auto st = scroll_state_;
        window.on_scroll_wheel([=](const ScrollWheelEvent& e, DispatchPhase ph) {
          if (ph != DispatchPhase::Bubble || !w->is_hovered(hb)) return;
          const float unit = e.in_lines ? 20.f : 1.f;
          Point before = st->offset;
          st->offset = {std::clamp(st->offset.x - e.delta.x * unit, 0.f, st->max_offset.x),
                        std::clamp(st->offset.y - e.delta.y * unit, 0.f, st->max_offset.y)};
          if (!(before == st->offset)) {
            w->stop_propagation();
            w->refresh();
          }
        });
      }
      if (tooltip_) {
        auto tip = window.element_state<TooltipState>("tooltip");
        if (hovered) {
          Instant now = app.now();
          if (!tip->hover_start) tip->hover_start = now;
          auto waited = now - *tip->hover_start;
          if (waited >= kTooltipDelay) {
            window.request_tooltip(tooltip_);
          } else if (!tip->armed) {
            tip->armed = true;
            tip->timer = app.schedule(kTooltipDelay - waited, [w, tip] {
              tip->armed = false;
              w->refresh();
            });
          }
        } else {
          tip->hover_start.reset();
          tip->timer.cancel();
          tip->armed = false;
        }
      }
    }

    const bool clip = style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible;
    if (clip) window.push_content_mask(bounds, radii);
    Point off = scroll_offset();
    for (std::size_t i = 0; i < children_.size(); ++i) {
      Bounds rel = window.layout_bounds(child_ids_[i]);
      children_[i]->paint(
          {{bounds.origin.x + rel.origin.x - off.x, bounds.origin.y + rel.origin.y - off.y}, rel.size},
          window, app);
    }
    if (clip) window.pop_content_mask();
    if (a11y) window.pop_accessibility();
    if (node) window.end_dispatch_node();
    if (faded) window.pop_opacity();
  });
}

}  // namespace tavrin::framework

namespace tavrin::framework {

LayoutId Text::request_layout(Window& window, App& app) {
  TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  const float size = ts.font_size_px(rem);
  const float line_h = ts.line_height_px(rem);
  std::vector<TextRun> runs = runs_;
  if (runs.empty() && !text_.empty())
    runs.push_back(TextRun{text_.size(), Font{ts.font_family, ts.font_weight, ts.font_style}, ts.color,
                           ts.background, ts.underline, ts.strikethrough});
  const bool wrap = ts.white_space == WhiteSpace::Normal;
  const bool truncate = ts.truncate;
  auto* system = &app.text_system();
  auto shaped = shaped_;
  std::string content = text_;
  return window.request_measured_layout(Style{}, [=](const MeasureInput& in) {
    std::optional<float> width = in.known_width;
    if (!width && std::isfinite(in.available_width)) width = in.available_width;
    if (shaped->shaped && shaped->width == width) return shaped->shaped->size();
    std::shared_ptr<const ShapedText> t;
    if (truncate && width && !runs.empty()) {
      t = system->shape(content, size, line_h, runs);
      if (t->size().width > *width + 0.01f)
        t = system->shape_truncated(content, size, line_h, runs.front(), *width);
    } else {
      t = system->shape(content, size, line_h, runs, wrap ? width : std::nullopt);
    }
    shaped->width = width;
    shaped->shaped = t;
    return t->size();
  });
}

void Text::paint(Bounds bounds, Window& window, App&) {
  if (shaped_->shaped) window.paint(TextPrim{shaped_->shaped, bounds.origin});
}

LayoutId Svg::request_layout(Window& window, App&) {
  window.push_text_style(style_.text);
  auto id = window.request_layout(style_, {});
  color_ = window.text_style().color;
  window.pop_text_style();
  return id;
}

void Svg::paint(Bounds bounds, Window& window, App&) { window.paint_svg(bounds, path_, color_); }

LayoutId Img::request_layout(Window& window, App&) { return window.request_layout(style_, {}); }

void Img::paint(Bounds bounds, Window& window, App&) { window.paint_image(bounds, image_); }

LayoutId Canvas::request_layout(Window& window, App&) { return window.request_layout(style_, {}); }
void Canvas::prepaint(Bounds bounds, Window& window, App& app) {
  if (prepaint_) prepaint_(bounds, window, app);
}
void Canvas::paint(Bounds bounds, Window& window, App& app) {
  if (paint_) paint_(bounds, window, app);
}

LayoutId Deferred::request_layout(Window& window, App& app) {
  child_id_ = child_->request_layout(window, app);
  window.add_layout_root(child_id_);
  return window.request_layout(Style{}, {});
}

void Deferred::prepaint(Bounds bounds, Window& window, App&) {
  window.defer_draw(child_.get(), {bounds.origin, window.layout_bounds(child_id_).size}, priority_);
}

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
  p.y = std::max(margin, std::min(p.y, win.height - margin - size.height));
  return p;
}

Point Anchored::place_about(Bounds box, Size size, AnchorCorner corner, float margin, Size win) {
  bool below = corner == AnchorCorner::TopLeft || corner == AnchorCorner::TopRight;
  bool left_aligned = corner == AnchorCorner::TopLeft || corner == AnchorCorner::BottomLeft;
  auto y_for = [&](bool b) { return b ? box.bottom() : box.top() - size.height; };
  auto x_for = [&](bool l) { return l ? box.left() : box.right() - size.width; };
  auto fits_y = [&](float y) { return y >= margin && y + size.height <= win.height - margin; };
  auto fits_x = [&](float x) { return x >= margin && x + size.width <= win.width - margin; };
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
  s.position = Position::Absolute;
  return window.request_layout(s, {});
}

void Anchored::prepaint(Bounds bounds, Window& window, App& app) {
  Size size = window.layout_bounds(child_id_).size;
  Point at = position_.value_or(bounds.origin);
  child_bounds_ = {box_ ? place_about(*box_, size, corner_, margin_, window.viewport_size())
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
  auto st = window.element_state<AnimationStart>(id_, [&] { return AnimationStart{app.now()}; });
  double elapsed = std::chrono::duration<double>(app.now() - st->started).count();
  auto [delta, done] = animation_.progress(elapsed);
  st->done = done;
  if (!done) window.request_animation_frame();
  window.push_id(id_);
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
  window.paint(PushScale{bounds.center(), scale_});
  child_->paint(bounds, window, app);
  window.paint(PopScale{});
}

}  // namespace tavrin::framework
