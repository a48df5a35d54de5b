#include "interface/framework/window.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

#include "interface/framework/asset_source.h"
#include "interface/framework/platform_window.h"

namespace tavrin::framework {

namespace {

// The prompt drawn when the application installed no builder of its own.
AnyElement default_prompt(const PromptRequest& r, PromptHandle handle) {
  auto card =
      div().flex_col().gap(px(8)).p(px(16)).bg(white()).rounded(px(8)).text_color(black()).max_w(px(420));
  std::move(card).child(text(r.message));
  if (r.detail) std::move(card).child(text(*r.detail));
  auto row = div().flex_row().gap(px(8)).justify_end();
  for (std::size_t i = 0; i < r.buttons.size(); ++i)
    row.add_child(
        div()
            .id(ElementId("prompt-button", i))
            .p_x(px(12))
            .p_y(px(6))
            .rounded(px(6))
            .bg(Hsla{0, 0, 0.9f, 1})
            .cursor_pointer()
            .role(Role::Button)
            .label(r.buttons[i].label)
            .on_click([handle, i](const ClickEvent&, Window&, App&) { handle.answer(static_cast<int>(i)); })
            .child(text(r.buttons[i].label)));
  std::move(card).child(std::move(row));
  return div()
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(Hsla{0, 0, 0, 0.4f})
      .block_mouse()
      .child(std::move(card));
}

}  // namespace

Window::Window(App& app, const WindowOptions& options, std::function<AnyElement(Window&, App&)> root)
    : app_(app),
      root_(std::move(root)),
      kind_(options.kind),
      viewport_(options.bounds.size),
      scale_(options.scale_factor),
      rendered_(std::make_shared<Frame>()),
      next_(std::make_shared<Frame>()) {
  id_ = app.next_window_id_++;
  resizable_ = options.resizable;
  minimizable_ = options.minimizable;
  server_decorations_ = options.server_decorations;
  // A window without a platform counts as shown (tests draw it at will).
  visible_ = options.headless;
  if (!options.headless) platform_ = std::make_unique<PlatformWindow>(*this, options);
  // The scale is known at once, before the first resize reports it.
  if (platform_)
    if (auto ratio = platform_->device_pixel_ratio()) scale_ = *ratio;
}

void Window::start_move() {
  if (platform_) platform_->start_move();
}
void Window::start_resize(ResizeEdge edge) {
  if (platform_) platform_->start_resize(edge);
}
void Window::zoom() {
  if (platform_) platform_->zoom();
}
bool Window::is_zoomed() const { return platform_ && platform_->is_zoomed(); }
void Window::minimize() {
  if (platform_) platform_->minimize();
}
void Window::set_size(Size size) {
  if (platform_)
    platform_->set_size(size);
  else
    resize(size, scale_);
}
Bounds Window::bounds() const { return platform_ ? platform_->bounds() : Bounds{{0, 0}, viewport_}; }
void Window::set_input_region(std::optional<std::vector<Bounds>> region) {
  input_region_ = std::move(region);
  if (platform_) platform_->set_input_region(input_region_);
}
std::optional<PlatformDisplay> Window::display() const {
  return platform_ ? platform_->display() : std::nullopt;
}
bool Window::is_layer_surface() const { return platform_ && platform_->is_layer_surface(); }
std::optional<std::uint32_t> Window::x11_window() const {
  return platform_ ? platform_->x11_window() : std::nullopt;
}

Subscription Window::on_closed(std::function<void(App&)> fn) {
  auto key = next_closed_++;
  closed_listeners_.emplace_back(key, std::move(fn));
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, key] {
    if (auto a = alive.lock(); a && *a)
      std::erase_if(closed_listeners_, [&](auto& l) { return l.first == key; });
  });
}

void Window::notify_closed() {
  *alive_ = false;
  app_.cancel_window_timers(id_);
  auto listeners = std::exchange(closed_listeners_, {});
  for (auto& [key, fn] : listeners) fn(app_);
}

Window::~Window() {
  *alive_ = false;
  app_.cancel_window_timers(id_);
  // Element state is released while the window it may refer to is whole.
  next_state_.clear();
  state_.clear();
  platform_.reset();
}

Timer Window::schedule(Duration delay, std::function<void(Window&, App&)> fn) {
  return app_.schedule_for(id_, delay, [this, fn = std::move(fn), alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) fn(*this, app_);
  });
}

void Window::defer(std::function<void(Window&, App&)> fn) {
  app_.defer([this, fn = std::move(fn), alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) fn(*this, app_);
  });
}

void Window::resize(Size logical, float scale) {
  if (logical == viewport_ && scale == scale_) return;
  viewport_ = logical;
  scale_ = scale;
  whole_damaged_ = true;
  {
    App::UpdateScope scope(app_);
    auto copy = resize_listeners_.list;
    for (auto& [key, fn] : copy) fn(*this, app_);
  }
  refresh();
}

std::optional<DeviceRect> Window::take_damage() {
  if (std::exchange(whole_damaged_, false)) {
    damage_.reset();
    return DeviceRect{0, 0, static_cast<int>(std::ceil(viewport_.width * scale_)),
                      static_cast<int>(std::ceil(viewport_.height * scale_))};
  }
  return std::exchange(damage_, std::nullopt);
}

void Window::refresh() {
  if (dirty_ && frame_ > 0) return;
  dirty_ = true;
  if (drawing_) return;
  if (platform_) platform_->request_update();
}

std::shared_ptr<void> Window::state_for(const std::string& key, std::type_index type,
                                        const std::function<std::shared_ptr<void>()>& make) {
  // One slot per id and type: an element and its wrapper may keep state of
  // different types under one id without replacing each other's.
  const std::string slot = key + '\x1f' + type.name();
  auto& target = drawing_ ? next_state_ : state_;
  if (auto it = target.find(slot); it != target.end() && it->second.type == type) return it->second.value;
  if (drawing_) {
    if (auto it = state_.find(slot); it != state_.end() && it->second.type == type) {
      auto v = it->second.value;
      next_state_.insert_or_assign(slot, StateSlot{type, v});
      return v;
    }
  }
  auto v = make();
  target.insert_or_assign(slot, StateSlot{type, v});
  return v;
}

void Window::push_id(const ElementId& id) { id_stack_.push_back(id.key()); }
void Window::pop_id() { id_stack_.pop_back(); }

std::string Window::current_global_id() const {
  std::string out;
  for (const auto& s : id_stack_) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::optional<std::string> Window::global_id_for(const ElementId& id) const {
  std::string own = "/";
  own += id.key();
  std::optional<std::string> found;
  for (const auto& [path, bounds] : rendered_->element_bounds)
    if (path.size() > own.size() && path.ends_with(own) && path[path.size() - own.size() - 1] != '\\' &&
        (!found || path < *found))
      found = path;
  return found;
}

std::optional<Bounds> Window::bounds_of_global(const std::string& path) const {
  auto it = rendered_->element_bounds.find(path);
  if (it == rendered_->element_bounds.end()) return std::nullopt;
  return it->second;
}

std::optional<Bounds> Window::bounds_of(std::initializer_list<ElementId> ids) const {
  std::string path = "root";
  for (const auto& id : ids) {
    path += '/';
    path += id.key();
  }
  return bounds_of_global(path);
}

LayoutId Window::request_layout(const Style& style, std::vector<LayoutId> children) {
  return layout_.add(style, std::move(children), rem_size());
}

LayoutId Window::request_measured_layout(const Style& style, MeasureFn measure) {
  return layout_.add_measured(style, std::move(measure), rem_size());
}

void Window::push_text_style(const TextStyleRefinement& r) {
  TextStyle t = text_style();
  t.refine(r);
  text_styles_.push_back(std::move(t));
}

std::uint64_t Window::insert_hitbox(Bounds bounds, HitboxBehavior behavior,
                                    std::optional<CursorStyle> cursor) {
  auto id = next_hitbox_++;
  next_->hitboxes.push_back({id, bounds.intersect(content_mask()), behavior, cursor});
  return id;
}

void Window::Frame::clear() {
  hitboxes.clear();
  mouse_down.clear();
  mouse_up.clear();
  mouse_move.clear();
  scroll_wheel.clear();
  dispatch.clear();
  tab_stops.clear();
  focus_handles.clear();
  input_handler.reset();
  input_focus = 0;
  accessibility.clear();
  element_bounds.clear();
  modifiers_changed.clear();
  control_areas.clear();
  focused_at.reset();
  rendered.clear();
  scene.clear();
}

void Window::hit_test(const Frame& frame) {
  // During a dispatch the event's frame stays hovered as it was: its
  // listeners still ask. Hitbox ids never repeat, so the frames keep apart.
  if (dispatching_ == 0) hovered_.clear();
  for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it) {
    if (!it->bounds.contains(mouse_)) continue;
    hovered_.insert(it->id);
    if (it->behavior == HitboxBehavior::BlockMouse) break;
  }
}

void Window::update_hover_and_cursor(const Frame& frame) {
  CursorStyle c = window_cursor_.value_or(CursorStyle::Arrow);
  for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it)
    if (hovered_.contains(it->id) && it->cursor) {
      c = *it->cursor;
      break;
    }
  if (c != cursor_) {
    cursor_ = c;
    if (platform_) platform_->set_cursor(c);
  }
}

void Window::defer_draw(Element* element, Bounds bounds, int priority) {
  deferred_.push_back({element, bounds, priority, id_stack_, text_styles_, rem_stack_});
}

namespace {

// The element path the focused element was drawn at in `frame`, if it was.
template <class Frame>
std::optional<std::string> focused_path(const Frame& frame, std::optional<std::uint64_t> focused) {
  if (!focused) return std::nullopt;
  if (frame.focused_at && frame.focused_at->first == *focused) return frame.focused_at->second;
  for (const auto& n : frame.dispatch)
    if (n.focus == focused) return n.path;
  return std::nullopt;
}

}  // namespace

void Window::reveal_focus_in(ScrollState& scroll, Bounds viewport) {
  if (!revealing_ || !focus_is_below_current()) return;
  const auto path = focused_path(*rendered_, focused_);
  const auto it = next_->element_bounds.find(*path);
  if (it == next_->element_bounds.end()) return;
  const Bounds b = it->second;
  // The near edge first; an element larger than the viewport shows its start.
  auto shift = [](float start, float end, float view_start, float view_end) {
    float d = 0;
    if (end > view_end) d = end - view_end;
    if (start - d < view_start) d = start - view_start;
    return d;
  };
  const Point d{shift(b.left(), b.right(), viewport.left(), viewport.right()),
                shift(b.top(), b.bottom(), viewport.top(), viewport.bottom())};
  if (d.x == 0 && d.y == 0) return;
  const Point before = scroll.offset;
  scroll.offset = {std::clamp(before.x + d.x, 0.f, std::max(0.f, scroll.max_offset.x)),
                   std::clamp(before.y + d.y, 0.f, std::max(0.f, scroll.max_offset.y))};
  if (!(scroll.offset == before)) refresh();
}

void Window::place_deferred(const Element* element) {
  if (dispatch_stack_.empty()) return;
  for (auto& d : deferred_)
    if (d.element == element) d.dispatch_parent = dispatch_stack_.back();
}

void Window::draw() {
  App::UpdateScope scope(app_);
  drawing_ = true;
  dirty_ = false;
  ++frame_;
  // The focused element's place is known once a frame has drawn it.
  revealing_ = reveal_focus_ && focused_path(*rendered_, focused_).has_value();
  if (revealing_) reveal_focus_ = false;
  // The frame being drawn reuses the storage of the one before the last,
  // unless a dispatch still holds that.
  if (next_.use_count() > 1)
    next_ = std::make_shared<Frame>();
  else
    next_->clear();
  layout_.clear();
  extra_roots_.clear();
  dispatch_stack_.clear();
  masks_.clear();
  control_names_.clear();
  deferred_.clear();
  tooltip_ = nullptr;
  next_state_.clear();
  svg_cache_next_.clear();
  window_cursor_.reset();
  text_styles_.assign(1, TextStyle{});
  rem_stack_.clear();
  id_stack_.assign(1, "root");

  // The root dispatch node carries window-wide listeners and contexts.
  begin_dispatch_node(nullptr, nullptr);
  AnyElement root = root_(*this, app_);
  if (prompt_) {
    AnyElement overlay = app_.prompt_builder()
                             ? app_.prompt_builder()(prompt_->request, prompt_->handle, *this, app_)
                             : default_prompt(prompt_->request, prompt_->handle);
    root = div()
               .size_full()
               .child(std::move(root))
               .child(div().absolute().inset(px(0)).child(std::move(overlay)));
  }
  LayoutId rid = root->request_layout(*this, app_);
  layout_.compute(rid, viewport_);
  for (auto r : extra_roots_) layout_.compute(r, viewport_, false);
  const Bounds full{{0, 0}, layout_.bounds(rid).size};
  root->prepaint(full, *this, app_);

  auto run_deferred = [&](auto&& phase) {
    std::vector<std::size_t> order(deferred_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return deferred_[a].priority < deferred_[b].priority;
    });
    for (auto i : order) {
      auto d = deferred_[i];
      if (!d.element) continue;
      std::swap(id_stack_, d.ids);
      std::swap(text_styles_, d.text_styles);
      std::swap(rem_stack_, d.rems);
      phase(d);
      std::swap(id_stack_, d.ids);
      std::swap(text_styles_, d.text_styles);
      std::swap(rem_stack_, d.rems);
    }
  };
  // Deferred children may defer further children: prepaint until none is new.
  for (std::size_t done = 0; done < deferred_.size();) {
    std::size_t until = deferred_.size();
    std::vector<DeferredDraw> batch(deferred_.begin() + static_cast<long>(done),
                                    deferred_.begin() + static_cast<long>(until));
    std::stable_sort(batch.begin(), batch.end(), [](auto& a, auto& b) { return a.priority < b.priority; });
    for (auto& d : batch) {
      std::swap(id_stack_, d.ids);
      std::swap(text_styles_, d.text_styles);
      std::swap(rem_stack_, d.rems);
      d.element->prepaint(d.bounds, *this, app_);
      std::swap(id_stack_, d.ids);
      std::swap(text_styles_, d.text_styles);
      std::swap(rem_stack_, d.rems);
    }
    done = until;
  }
  hit_test(*next_);
  painting_ = true;
  root->paint(full, *this, app_);
  run_deferred([&](DeferredDraw& d) {
    std::vector<int> stack{d.dispatch_parent};
    std::swap(dispatch_stack_, stack);
    d.element->paint(d.bounds, *this, app_);
    std::swap(dispatch_stack_, stack);
  });

  tooltip_shown_ = tooltip_ != nullptr;
  if (tooltip_) {
    AnyElement tip = tooltip_(*this, app_);
    LayoutId tid = tip->request_layout(*this, app_);
    layout_.compute(tid, viewport_, false);
    Size size = layout_.bounds(tid).size;
    Point at = Anchored::place(mouse_ + Point{0, 20}, size, AnchorCorner::TopLeft, AnchorFit::SwitchAnchor, 8,
                               viewport_);
    tip->prepaint({at, size}, *this, app_);
    tip->paint({at, size}, *this, app_);
  }
  end_dispatch_node();
  painting_ = false;

  state_ = std::move(next_state_);
  next_state_.clear();
  next_->accessibility.finish();
  // A focused element this frame did not draw is still where it was.
  if (!next_->focused_at && rendered_->focused_at && rendered_->focused_at->first == focused_)
    next_->focused_at = rendered_->focused_at;
  const bool input_moved = next_->input_focus != rendered_->input_focus;
  // A frame more shows the element Tab has just focused.
  if (reveal_focus_ && next_->focused_at && next_->focused_at->first == focused_) dirty_ = true;
  std::swap(rendered_, next_);
  if (!whole_damaged_)
    if (auto changed = damage(next_->scene, rendered_->scene, scale_))
      damage_ = damage_ ? united(*damage_, *changed) : *changed;
  svg_cache_ = std::move(svg_cache_next_);
  shape_cache_.next_generation();
  drawing_ = false;
  update_hover_and_cursor(*rendered_);
  if (platform_) platform_->frame_drawn();
  if (platform_ && input_moved) platform_->input_focus_changed();
  if (dirty_ && platform_) platform_->request_update();
}

std::shared_ptr<RenderImage> Window::render_to_image() const {
  auto image = std::make_unique<QImage>(static_cast<int>(std::ceil(viewport_.width * scale_)),
                                        static_cast<int>(std::ceil(viewport_.height * scale_)),
                                        QImage::Format_ARGB32_Premultiplied);
  image->fill(Qt::transparent);
  {
    QPainter painter(image.get());
    rendered_->scene.draw(painter, scale_);
  }
  *image = image->convertToFormat(QImage::Format_ARGB32);
  return std::make_shared<RenderImage>(std::move(image));
}

// Mouse.

template <class E>
void Window::dispatch_mouse(const E& e, MouseListeners<E> Frame::*listeners) {
  App::UpdateScope scope(app_);
  // The frame the event meets; a listener that redraws replaces rendered_, not it.
  const std::shared_ptr<const Frame> frame = rendered_;
  mouse_ = e.position;
  hit_test(*frame);
  propagate_ = true;
  ++dispatching_;
  const auto& ls = (*frame).*listeners;
  for (const auto& l : ls) {
    l(e, DispatchPhase::Capture);
    if (!propagate_) break;
  }
  if (propagate_)
    for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
      (*it)(e, DispatchPhase::Bubble);
      if (!propagate_) break;
    }
  --dispatching_;
  if (rendered_ != frame) hit_test(*rendered_);
  update_hover_and_cursor(*rendered_);
}

void Window::scroll_with_wheel(std::uint64_t hitbox, std::shared_ptr<ScrollState> st) {
  on_scroll_wheel([this, hitbox, st = std::move(st)](const ScrollWheelEvent& e, DispatchPhase ph) {
    if (ph != DispatchPhase::Bubble || !is_hovered(hitbox)) return;
    const float unit = e.in_lines ? kScrollLinePx : 1.f;
    Point before = st->offset;
    st->offset = {std::clamp(st->offset.x - e.delta.x * unit, 0.f, st->max_offset.x),
                  std::clamp(st->offset.y - e.delta.y * unit, 0.f, st->max_offset.y)};
    if (!(before == st->offset)) {
      stop_propagation();
      refresh();
    }
  });
}

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
  if (std::exchange(keyboard_input_, false) && focused_) refresh();
  dispatch_mouse(e, &Frame::mouse_down);
}
void Window::dispatch_mouse_up(const MouseUpEvent& e) { dispatch_mouse(e, &Frame::mouse_up); }
void Window::dispatch_scroll_wheel(const ScrollWheelEvent& e) { dispatch_mouse(e, &Frame::scroll_wheel); }
void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
  auto before = hovered_;
  dispatch_mouse(e, &Frame::mouse_move);
  // A change of hover may change looks.
  if (before != hovered_) refresh();
}

void Window::mouse_left() { dispatch_mouse_move(MouseMoveEvent{{-1e9f, -1e9f}, std::nullopt, {}}); }

// Keyboard.

void Window::begin_dispatch_node(const FocusHandle* focus, const KeyContext* context) {
  DispatchNode n;
  n.parent = dispatch_stack_.empty() ? -1 : dispatch_stack_.back();
  if (focus && *focus) {
    n.focus = focus->id();
    next_->focus_handles.push_back(*focus);
    if (focus->is_tab_stop()) next_->tab_stops.emplace_back(focus->id(), *focus);
    if (focused_ == focus->id()) next_->focused_at = {focus->id(), current_global_id()};
  }
  if (context) n.context = *context;
  n.path = current_global_id();
  next_->dispatch.push_back(std::move(n));
  dispatch_stack_.push_back(static_cast<int>(next_->dispatch.size() - 1));
}

void Window::end_dispatch_node() { dispatch_stack_.pop_back(); }

bool Window::focus_is_below_current() const {
  const auto at = focused_path(*rendered_, focused_);
  if (!at) return false;
  const std::string here = current_global_id();
  return at->starts_with(here) && (at->size() == here.size() || (*at)[here.size()] == '/');
}

void Window::on_action_listener(std::string name, bool capture, ActionListener fn) {
  next_->dispatch[static_cast<std::size_t>(dispatch_stack_.back())].actions.emplace_back(
      std::move(name), capture, std::move(fn));
}

void Window::on_key_down_listener(KeyDownListener fn) {
  next_->dispatch[static_cast<std::size_t>(dispatch_stack_.back())].key_down.push_back(std::move(fn));
}

void Window::on_key_press(std::function<void()> fn) {
  next_->dispatch[static_cast<std::size_t>(dispatch_stack_.back())].key_press = std::move(fn);
}

std::function<void()> Window::focused_key_press() const {
  if (!focused_) return {};
  for (const auto& n : rendered_->dispatch)
    if (n.focus == focused_) return n.key_press;
  return {};
}

bool Window::open_focused_context_menu() {
  const auto path = focused_path(*rendered_, focused_);
  const auto at = path ? bounds_of_global(*path) : std::nullopt;
  if (!at) return false;
  // A secondary press at the element's centre, as the pointer gives it; the
  // pointer stays where it was for hover.
  const Point pointer = mouse_, centre = at->center();
  dispatch_mouse(MouseDownEvent{MouseButton::Right, centre, {}, 1}, &Frame::mouse_down);
  dispatch_mouse(MouseUpEvent{MouseButton::Right, centre, {}, 1}, &Frame::mouse_up);
  mouse_ = pointer;
  hit_test(*rendered_);
  update_hover_and_cursor(*rendered_);
  return true;
}

void Window::on_root_key_down(KeyDownListener fn) {
  next_->dispatch.front().key_down.push_back(std::move(fn));
}

void Window::root_action(std::string name, bool capture, ActionListener fn) {
  next_->dispatch.front().actions.emplace_back(std::move(name), capture, std::move(fn));
}

std::vector<int> Window::focus_path() const {
  std::vector<int> path;
  const auto& nodes = rendered_->dispatch;
  if (nodes.empty()) return path;
  int at = -1;
  if (focused_)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].focus == focused_) {
        at = static_cast<int>(i);
        break;
      }
  // A focused element that is no longer drawn leaves its keys to the nearest
  // of its containers still drawn.
  if (at < 0 && focused_ && rendered_->focused_at && rendered_->focused_at->first == *focused_) {
    const std::string& gone = rendered_->focused_at->second;
    std::size_t best = 0;
    at = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string& p = nodes[i].path;
      if (p.size() > best && gone.starts_with(p) && (gone.size() == p.size() || gone[p.size()] == '/')) {
        best = p.size();
        at = static_cast<int>(i);
      }
    }
  }
  if (at < 0) at = 0;
  for (int i = at; i >= 0; i = nodes[static_cast<std::size_t>(i)].parent) path.push_back(i);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<KeyContext> Window::context_path() const {
  std::vector<KeyContext> out;
  for (int i : focus_path())
    if (!rendered_->dispatch[static_cast<std::size_t>(i)].context.empty())
      out.push_back(rendered_->dispatch[static_cast<std::size_t>(i)].context);
  return out;
}

std::optional<FocusHandle> Window::focused_handle() const {
  if (!focused_) return std::nullopt;
  for (const auto& h : rendered_->focus_handles)
    if (h.id() == *focused_) return h;
  return std::nullopt;
}

std::vector<FocusHandle> Window::tab_stops_within(const FocusHandle& container) const {
  const auto& nodes = rendered_->dispatch;
  auto inside = [&](std::uint64_t stop) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].focus != stop) continue;
      for (int n = static_cast<int>(i); n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
        if (nodes[static_cast<std::size_t>(n)].focus == container.id()) return true;
    }
    return false;
  };
  std::vector<FocusHandle> out;
  for (const auto& [id, h] : rendered_->tab_stops)
    if (id != container.id() && inside(id)) out.push_back(h);
  std::stable_sort(out.begin(), out.end(), [](const FocusHandle& a, const FocusHandle& b) {
    return a.get_tab_index() < b.get_tab_index();
  });
  return out;
}

bool Window::contains_focused(std::uint64_t id) const {
  if (!focused_) return false;
  for (int i : focus_path())
    if (rendered_->dispatch[static_cast<std::size_t>(i)].focus == id) return true;
  return false;
}

void Window::focus(const FocusHandle& h) {
  if (!h || focused_ == h.id()) return;
  App::UpdateScope scope(app_);
  auto old = focused_;
  focused_ = h.id();
  space_down_.reset();
  reveal_focus_ = false;
  if (old)
    for (auto& l : focus_lost_)
      if (l.focus == *old) defer(l.fn);
  refresh();
}

void Window::blur() {
  if (!focused_) return;
  auto old = *focused_;
  focused_.reset();
  space_down_.reset();
  App::UpdateScope scope(app_);
  for (auto& l : focus_lost_)
    if (l.focus == old) defer(l.fn);
  refresh();
}

Subscription Window::on_focus_lost(const FocusHandle& h, std::function<void(Window&, App&)> fn) {
  auto key = next_focus_lost_++;
  focus_lost_.push_back({key, h.id(), std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, key, alive] {
    if (alive.lock()) std::erase_if(focus_lost_, [&](auto& l) { return l.key == key; });
  });
}

void Window::focus_next() {
  keyboard_input_ = true;
  auto stops = rendered_->tab_stops;
  if (stops.empty()) return;
  std::stable_sort(stops.begin(), stops.end(),
                   [](auto& a, auto& b) { return a.second.get_tab_index() < b.second.get_tab_index(); });
  std::size_t next = 0;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (focused_ == stops[i].first) next = (i + 1) % stops.size();
  focus(stops[next].second);
  reveal_focus_ = true;
}

void Window::focus_prev() {
  keyboard_input_ = true;
  auto stops = rendered_->tab_stops;
  if (stops.empty()) return;
  std::stable_sort(stops.begin(), stops.end(),
                   [](auto& a, auto& b) { return a.second.get_tab_index() < b.second.get_tab_index(); });
  std::size_t prev = stops.size() - 1;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (focused_ == stops[i].first) prev = (i + stops.size() - 1) % stops.size();
  focus(stops[prev].second);
  reveal_focus_ = true;
}

bool Window::dispatch_action(const Action& action) {
  App::UpdateScope scope(app_);
  auto path = focus_path();
  bool handled = false;
  propagate_ = true;
  const std::shared_ptr<const Frame> frame = rendered_;  // listeners may redraw the window
  const auto& nodes = frame->dispatch;
  for (int i : path) {
    for (auto& [name, capture, fn] : nodes[static_cast<std::size_t>(i)].actions)
      if (capture && name == action.name()) {
        fn(action, *this, app_);
        handled = true;
        if (!propagate_) return true;
      }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& [name, capture, fn] : nodes[static_cast<std::size_t>(*it)].actions)
      if (!capture && name == action.name()) {
        fn(action, *this, app_);
        handled = true;
      }
    if (handled) return true;
  }
  return app_.dispatch_global_action(action, *this);
}

bool Window::dispatch_key_down(const KeyDownEvent& e) {
  App::UpdateScope scope(app_);
  if (!std::exchange(keyboard_input_, true) && focused_) refresh();
  if (app_.run_interceptors({InterceptedKey::Kind::Down, e.keystroke, e.is_held}, *this)) return true;
  auto path = focus_path();
  propagate_ = true;
  const std::shared_ptr<const Frame> frame = rendered_;
  const auto& nodes = frame->dispatch;
  for (auto it = path.rbegin(); it != path.rend() && propagate_; ++it)
    for (auto& f : nodes[static_cast<std::size_t>(*it)].key_down) {
      f(e, *this, app_);
      if (!propagate_) return true;
    }
  // A modifier alone neither ends nor continues a key sequence.
  if (is_modifier_key(e.keystroke.key)) return false;
  if (presses_focused(e.keystroke))
    if (auto press = focused_key_press()) {
      // Return presses at once; Space when it comes up, as long as the focus stays.
      if (e.keystroke.key == "space")
        space_down_ = focused_;
      else if (!e.is_held)
        press();
      pending_keys_.clear();
      return true;
    }
  std::vector<Keystroke> typed = pending_keys_;
  typed.push_back(e.keystroke);
  auto m = app_.keymap().match(typed, context_path());
  if (m.bindings.empty() && typed.size() > 1) {
    typed = {e.keystroke};
    m = app_.keymap().match(typed, context_path());
  }
  pending_keys_.clear();
  for (const auto* b : m.bindings)
    if (dispatch_action(*b->action)) return true;
  if (m.pending) {
    pending_keys_ = typed;
    return true;
  }
  if (opens_context_menu(e.keystroke) && open_focused_context_menu()) return true;
  const auto& mods = e.keystroke.modifiers;
  if (frame->input_handler && !e.keystroke.key_char.empty() && !mods.control && !mods.platform) {
    frame->input_handler->replace_text_in_range(std::nullopt, e.keystroke.key_char);
    return true;
  }
  // Tab and Shift+Tab that nothing bound move the focus along the Tab stops.
  if (e.keystroke.key == "tab" && !mods.control && !mods.alt && !mods.platform && !frame->tab_stops.empty()) {
    mods.shift ? focus_prev() : focus_next();
    return true;
  }
  return false;
}

void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  if (!focus.is_focused(*this)) return;
  next_->input_handler = std::move(handler);
  next_->input_focus = focus.id();
}

// Painting.

void Window::paint(Primitive p) { next_->scene.push(std::move(p)); }

void Window::push_content_mask(Bounds b, Corners radii) {
  masks_.push_back(b.intersect(content_mask()));
  if (painting_) next_->scene.push(PushClip{b, radii});
}

void Window::pop_content_mask() {
  masks_.pop_back();
  if (painting_) next_->scene.push(PopClip{});
}

void Window::push_opacity(float o) { next_->scene.push(PushOpacity{o}); }
void Window::pop_opacity() { next_->scene.push(PopOpacity{}); }

void Window::paint_image(Bounds bounds, std::shared_ptr<RenderImage> image, std::optional<Bounds> clip,
                         Corners radii) {
  if (!image) return;
  images_.insert(image);
  next_->scene.push(ImagePrim{std::move(image), bounds, clip, radii});
}

void Window::drop_image(const std::shared_ptr<RenderImage>& image) { images_.erase(image); }

void Window::paint_svg(Bounds bounds, const std::string& path, Hsla color) {
  const int w = static_cast<int>(std::lround(bounds.size.width * scale_));
  const int h = static_cast<int>(std::lround(bounds.size.height * scale_));
  if (w <= 0 || h <= 0 || !app_.asset_source()) return;
  Rgba c = color.to_rgba();
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  SvgKey key{path, w, h, byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a)};
  std::shared_ptr<RenderImage> image;
  if (auto it = svg_cache_.find(key); it != svg_cache_.end()) image = it->second;
  if (!image) {
    auto bytes = app_.asset_source()->load(path);
    if (bytes.empty()) return;
    QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size())));
    if (!renderer.isValid()) return;
    auto img = std::make_unique<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
    img->fill(Qt::transparent);
    {
      QPainter p(img.get());
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, w, h));
      // The icon's shape tinted with one colour.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(c.r, c.g, c.b, c.a));
    }
    *img = img->convertToFormat(QImage::Format_ARGB32);
    image = std::make_shared<RenderImage>(std::move(img));
  }
  svg_cache_next_[key] = image;
  next_->scene.push(ImagePrim{image, bounds, std::nullopt, {}});
}

// Accessibility.

void Window::push_accessibility(AccessibilityNode node) {
  node.clipped = !node.bounds.intersects(content_mask());
  if (!control_names_.empty() && !control_names_.back().second) {
    auto& p = node.props;
    switch (p.role) {
      case Role::Button:
      case Role::Switch:
      case Role::CheckBox:
      case Role::RadioGroup:
      case Role::Slider:
      case Role::TextInput:
        control_names_.back().second = true;
        if (p.label != control_names_.back().first) {
          // A button's own text ("Turn On") is still read, after its name.
          if (p.role == Role::Button && p.description.empty()) p.description = p.label;
          if (p.value.empty()) p.value = std::move(p.label);
          p.label = control_names_.back().first;
        }
        break;
      default: break;
    }
  }
  next_->accessibility.push(std::move(node), current_global_id());
}

void Window::accessible_text(const std::string& text, Bounds bounds) {
  if (text.empty()) return;
  AccessibilityTree& tree = next_->accessibility;
  // A control's texts are its name, or its value when it is named already;
  // elsewhere a text is a node of its own.
  if (AccessibilityNode* owner = tree.open_node()) {
    auto& p = owner->props;
    auto join = [&](std::string& into) {
      if (into.find(text) != std::string::npos) return;
      if (!into.empty()) into += ' ';
      into += text;
    };
    switch (p.role) {
      case Role::Text:
      case Role::TextInput:
      case Role::Slider:
      case Role::Image: return;
      case Role::Button:
      case Role::Switch:
      case Role::RadioButton:
      case Role::CheckBox:
      case Role::Link:
      case Role::ListItem:
      case Role::MenuItem:
      case Role::Tab:
      case Role::Heading:
      case Role::Tooltip:
      case Role::Notification:
        if (p.label.empty()) {
          join(p.label);
        } else if (p.label.find(text) == std::string::npos) {
          join(p.value);
        }
        return;
      default: break;
    }
  }
  push_accessibility(AccessibilityNode{AccessibilityProps{.role = Role::Text, .label = text}, bounds});
  tree.pop();
}

void Window::pop_accessibility() { next_->accessibility.pop(); }

// Services.

void Window::prompt(PromptRequest request, std::function<void(int)> answer) {
  std::weak_ptr<bool> alive = alive_;
  auto self = std::make_shared<const void*>(nullptr);
  auto fn =
      std::make_shared<std::function<void(int)>>([this, alive, self, answer = std::move(answer)](int i) {
        if (!alive.lock()) return;
        // A prompt replaced by a newer one answers without ending that one.
        if (!prompt_ || prompt_->handle.key() != *self) {
          if (answer) answer(i);
          return;
        }
        // The focus goes back to where it was before the prompt.
        auto previous = prompt_->previous_focus;
        prompt_.reset();
        if (previous)
          focus(*previous);
        else
          blur();
        refresh();
        if (answer) answer(i);
      });
  *self = fn.get();
  std::optional<FocusHandle> previous = prompt_ ? prompt_->previous_focus : focused_handle();
  prompt_ = Prompt{std::move(request), PromptHandle(fn), previous};
  refresh();
}

void Window::set_title(const std::string& title) {
  if (platform_) platform_->set_title(title);
}

void Window::activate() {
  if (platform_) platform_->activate();
}

bool FocusHandle::is_focused(const Window& w) const { return state_ && w.is_focused(state_->id); }
bool FocusHandle::contains_focused(const Window& w) const { return state_ && w.contains_focused(state_->id); }
void FocusHandle::focus(Window& w) const { w.focus(*this); }

}  // namespace tavrin::framework
