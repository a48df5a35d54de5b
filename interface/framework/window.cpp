/*
 * Runs one window: it rebuilds the element tree into a frame and feeds input to the listeners that
 * frame registered. `draw` fills `next_` by layout, prepaint, hit test and paint, then swaps it
 * with `rendered_`, which input, focus and accessibility queries read. `refresh` marks the window
 * dirty and asks the platform window for an update. Between full draws, `draw_layers` repaints
 * running layers and hover fades in the shown scene without building elements. Elements share the
 * stacks of ids, rem sizes, text styles and masks during a draw, so a push needs its matching pop.
 */
#include "interface/framework/window.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

#include "interface/framework/asset_source.h"
#include "interface/framework/frame_counter.h"
#include "interface/framework/layer_picture.h"
#include "interface/framework/memory_settle.h"
#include "interface/framework/painting_thread.h"
#include "interface/framework/platform_window.h"
#include "interface/framework/window_state.h"

namespace tavrin::framework {

namespace {

// The running layer lowest in the scene, if any runs.
template <class Layers>
auto lowest_layer(const Layers& layers) -> decltype(&layers.front()) {
  // The result points into the vector, so it holds only until the layers change.
  if (layers.empty()) return nullptr;
  return &*std::min_element(layers.begin(), layers.end(),
                            [](const auto& a, const auto& b) { return a.prim < b.prim; });
}

// The prompt drawn when the application installed no builder of its own.
AnyElement default_prompt(const PromptRequest& r, PromptHandle handle) {
  auto card =
      div().flex_col().gap(px(8)).p(px(16)).bg(white()).rounded(px(8)).text_color(black()).max_w(px(420));
  std::move(card).child(text(r.message));
  if (r.detail) std::move(card).child(text(*r.detail));
  auto row = div().flex_row().gap(px(8)).justify_end();
  // A button's position in the request is the answer it gives. The handle and index are captured
  // by value because the listener runs after this function has returned.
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
    : s_(std::make_unique<State>(app, options, std::move(root))) {
  id_ = app.next_window_id_++;
  s_->resizable_ = options.resizable;
  s_->minimizable_ = options.minimizable;
  s_->server_decorations_ = options.server_decorations;
  // A window without a platform counts as shown (tests draw it at will).
  s_->visible_ = options.headless;
  // Comes after the fields above are set, because the platform window is handed this window while
  // it is being constructed.
  if (!options.headless) s_->platform_ = std::make_unique<PlatformWindow>(*this, options);
  // The scale is known at once, before the first resize reports it.
  if (s_->platform_)
    if (auto ratio = s_->platform_->device_pixel_ratio()) s_->scale_ = *ratio;
}

App& Window::app() { return s_->app_; }

Size Window::viewport_size() const { return s_->viewport_; }

float Window::scale_factor() const { return s_->scale_; }

// The innermost pushed size wins, and the base size applies outside any push.
float Window::rem_size() const { return s_->rem_stack_.empty() ? s_->base_rem_ : s_->rem_stack_.back(); }

void Window::set_rem_size(float r) { s_->base_rem_ = r; }

PlatformWindow* Window::platform() const { return s_->platform_.get(); }

bool Window::needs_draw() const { return s_->dirty_; }

// True while a layer runs or a hover fade has steps left. A hidden window asks for no such frames,
// so its animations cost nothing.
bool Window::needs_layer_frame() const {
  return s_->visible_ && (!s_->rendered_->layers.empty() || s_->hover_pending_);
}

std::uint64_t Window::layer_frame_count() const { return s_->layer_frames_; }

std::uint64_t Window::frame_count() const { return s_->frame_; }

const Scene& Window::scene() const {
  // The pixels of layer pictures are drawn late, so they are filled in before anyone gets the
  // scene.
  paint_pictures();
  return s_->rendered_->scene;
}

std::size_t Window::element_state_count() const { return s_->state_.size(); }

void Window::add_layout_root(LayoutId id) { s_->extra_roots_.push_back(id); }

void Window::layout_as_root(LayoutId id, Size available) { s_->layout_.compute(id, available, false); }

// Serves as a mark: read it before adding elements, then pass it to `layout_roots_since` to lay
// out only the roots added in between.
std::size_t Window::layout_root_count() const { return s_->extra_roots_.size(); }

void Window::layout_roots_since(std::size_t mark) {
  for (std::size_t i = mark; i < s_->extra_roots_.size(); ++i)
    s_->layout_.compute(s_->extra_roots_[i], s_->viewport_, false);
}

Bounds Window::layout_bounds(LayoutId id) const { return s_->layout_.bounds(id); }

Size Window::layout_content_size(LayoutId id) const { return s_->layout_.content_size(id); }

ShapeCache& Window::shape_cache() { return s_->shape_cache_; }

void Window::push_rem(float r) { s_->rem_stack_.push_back(r); }

void Window::pop_rem() { s_->rem_stack_.pop_back(); }

TextStyle Window::text_style() const {
  return s_->text_styles_.empty() ? TextStyle{} : s_->text_styles_.back();
}

void Window::pop_text_style() { s_->text_styles_.pop_back(); }

bool Window::is_hovered(std::uint64_t hitbox) const { return s_->hovered_.contains(hitbox); }

Point Window::mouse_position() const { return s_->mouse_; }

void Window::set_window_cursor_style(CursorStyle c) { s_->window_cursor_ = c; }

CursorStyle Window::cursor_style() const { return s_->cursor_; }

void Window::on_mouse_down(std::function<void(const MouseDownEvent&, DispatchPhase)> f) {
  // Goes into the frame being built, so it hears events only once `draw` has swapped that frame
  // in, and it goes with that frame.
  s_->next_->mouse_down.push_back(std::move(f));
}

void Window::on_mouse_up(std::function<void(const MouseUpEvent&, DispatchPhase)> f) {
  s_->next_->mouse_up.push_back(std::move(f));
}

void Window::on_mouse_move(std::function<void(const MouseMoveEvent&, DispatchPhase)> f) {
  s_->next_->mouse_move.push_back(std::move(f));
}

void Window::on_scroll_wheel(std::function<void(const ScrollWheelEvent&, DispatchPhase)> f) {
  s_->next_->scroll_wheel.push_back(std::move(f));
}

void Window::stop_propagation() { s_->propagate_ = false; }

// Lets a listener undo a stop. `dispatch_mouse` also sets the flag again at the start of each
// event.
void Window::start_propagation() { s_->propagate_ = true; }

bool Window::propagating() const { return s_->propagate_; }

Modifiers Window::modifiers() const { return s_->modifiers_; }

void Window::on_modifiers_changed(std::function<void(const ModifiersChangedEvent&, Window&, App&)> fn) {
  s_->next_->modifiers_changed.push_back(std::move(fn));
}

std::optional<std::uint64_t> Window::focused() const { return s_->focused_; }

bool Window::last_input_was_keyboard() const { return s_->keyboard_input_; }

bool Window::is_focused(std::uint64_t id) const { return s_->focused_ == id; }

InputHandler* Window::input_handler() const { return s_->rendered_->keys.input_handler.get(); }

std::size_t Window::image_store_size() const { return s_->images_.size(); }

Bounds Window::content_mask() const {
  // The top mask is already cut by those below it, so it alone is the visible area. With none, the
  // whole viewport is visible.
  return s_->masks_.empty() ? Bounds{{0, 0}, s_->viewport_} : s_->masks_.back();
}

void Window::request_tooltip(TooltipBuilder builder) { s_->tooltip_ = std::move(builder); }

bool Window::shows_tooltip() const { return s_->tooltip_shown_; }

// Keyed by the full id path, so of two elements with the same path the later one's bounds remain.
void Window::record_bounds(Bounds b) { s_->next_->element_bounds[current_global_id()] = b; }

bool Window::inside_accessible_text() {
  const AccessibilityNode* n = s_->next_->accessibility.open_node();
  return n && n->props.role == Role::Text;
}

// The flag says whether a control has taken the name. `push_accessibility` gives it to the first
// fitting control and then sets it.
void Window::push_control_name(std::string name) { s_->control_names_.push_back({std::move(name), false}); }

void Window::pop_control_name() {
  if (!s_->control_names_.empty()) s_->control_names_.pop_back();
}

const std::vector<AccessibilityNode>& Window::accessibility_nodes() const {
  return s_->rendered_->accessibility.nodes();
}

const AccessibilityTree& Window::accessibility() const { return s_->rendered_->accessibility; }

void Window::note_rendered(EntityId id) { s_->next_->rendered.insert(id); }

// Answers for the last finished frame, while `note_rendered` writes to the one being built.
bool Window::showed(EntityId id) const { return s_->rendered_->rendered.contains(id); }

bool Window::has_prompt() const { return bool(s_->prompt_); }

const std::optional<std::vector<Bounds>>& Window::input_region() const { return s_->input_region_; }

WindowKind Window::kind() const { return s_->kind_; }

bool Window::is_active() const { return s_->active_; }

bool Window::is_visible() const { return s_->visible_; }

void Window::start_move() {
  if (s_->platform_) s_->platform_->start_move();
}
void Window::start_resize(ResizeEdge edge) {
  if (s_->platform_) s_->platform_->start_resize(edge);
}
void Window::zoom() {
  if (s_->platform_) s_->platform_->zoom();
}
bool Window::is_zoomed() const { return s_->platform_ && s_->platform_->is_zoomed(); }
void Window::minimize() {
  if (s_->platform_) s_->platform_->minimize();
}
void Window::set_size(Size size) {
  if (s_->platform_)
    s_->platform_->set_size(size);
  else
    resize(size, s_->scale_);
}
Bounds Window::bounds() const {
  return s_->platform_ ? s_->platform_->bounds() : Bounds{{0, 0}, s_->viewport_};
}
void Window::set_input_region(std::optional<std::vector<Bounds>> region) {
  // Kept here even without a platform window, so `input_region` reports it either way.
  s_->input_region_ = std::move(region);
  if (s_->platform_) s_->platform_->set_input_region(s_->input_region_);
}
std::optional<PlatformDisplay> Window::display() const {
  return s_->platform_ ? s_->platform_->display() : std::nullopt;
}
bool Window::is_layer_surface() const { return s_->platform_ && s_->platform_->is_layer_surface(); }
std::optional<std::uint32_t> Window::x11_window() const {
  return s_->platform_ ? s_->platform_->x11_window() : std::nullopt;
}

Subscription Window::on_closed(std::function<void(App&)> fn) {
  auto key = s_->next_closed_++;
  s_->closed_listeners_.emplace_back(key, std::move(fn));
  std::weak_ptr<bool> alive = s_->alive_;
  // The subscription may outlive the window, so it touches `this` only while the flag is alive and
  // still true.
  return Subscription([this, alive, key] {
    if (auto a = alive.lock(); a && *a)
      std::erase_if(s_->closed_listeners_, [&](auto& l) { return l.first == key; });
  });
}

void Window::notify_closed() {
  *s_->alive_ = false;
  s_->app_.cancel_window_timers(id_);
  // The list is emptied before the calls, so a listener that changes it does not disturb the loop,
  // and a second notification finds none of them.
  auto listeners = std::exchange(s_->closed_listeners_, {});
  for (auto& [key, fn] : listeners) fn(s_->app_);
}

Window::~Window() {
  *s_->alive_ = false;
  s_->app_.cancel_window_timers(id_);
  // Element state is released while the window it may refer to is whole.
  s_->next_state_.clear();
  s_->state_.clear();
  // The platform window was given this window, so it goes while the rest of the state still
  // exists.
  s_->platform_.reset();
}

Timer Window::schedule(Duration delay, std::function<void(Window&, App&)> fn) {
  return s_->app_.schedule_for(id_, delay,
                               [this, fn = std::move(fn), alive = std::weak_ptr<bool>(s_->alive_)] {
                                 // The timer may fire after the window has gone. The weak flag is
                                 // checked before `this` is used.
                                 if (auto a = alive.lock(); a && *a) fn(*this, s_->app_);
                               });
}

void Window::defer(std::function<void(Window&, App&)> fn) {
  s_->app_.defer([this, fn = std::move(fn), alive = std::weak_ptr<bool>(s_->alive_)] {
    if (auto a = alive.lock(); a && *a) fn(*this, s_->app_);
  });
}

void Window::resize(Size logical, float scale) {
  if (logical == s_->viewport_ && scale == s_->scale_) return;
  s_->viewport_ = logical;
  s_->scale_ = scale;
  // At a new size or scale the old pixels match nowhere, so the next presentation covers the whole
  // window.
  s_->whole_damaged_ = true;
  {
    App::UpdateScope scope(s_->app_);
    // Iterates over a copy, because a listener may subscribe or unsubscribe while it runs.
    auto copy = s_->resize_listeners_.list;
    for (auto& [key, fn] : copy) fn(*this, s_->app_);
  }
  refresh();
}

std::vector<DeviceRect> Window::take_damage_parts() {
  // Whole damage replaces the collected parts. The size is rounded up so that a partly covered
  // pixel counts: 801 by 600 at 1.25 gives 1002 by 750.
  if (std::exchange(s_->whole_damaged_, false)) {
    s_->damage_.clear();
    return {DeviceRect{0, 0, static_cast<int>(std::ceil(s_->viewport_.width * s_->scale_)),
                       static_cast<int>(std::ceil(s_->viewport_.height * s_->scale_))}};
  }
  auto parts = std::exchange(s_->damage_, {});
  // With layers running, the parts become one rectangle around them all, and `paint_presented`
  // then has a single area to compare with the kept backdrop's.
  if (parts.size() > 1 && !s_->rendered_->layers.empty()) {
    for (std::size_t i = 1; i < parts.size(); ++i) parts.front() = united(parts.front(), parts[i]);
    parts.resize(1);
  }
  return parts;
}

std::optional<DeviceRect> Window::take_damage() {
  auto parts = take_damage_parts();
  if (parts.empty()) return std::nullopt;
  // The loop unites the first part with itself, which changes nothing.
  DeviceRect all = parts.front();
  for (const auto& part : parts) all = united(all, part);
  return all;
}

void Window::refresh() {
  // An update already asked for is not asked for again. Before the first frame the call goes on
  // even when the flag is set.
  if (s_->dirty_ && s_->frame_ > 0) return;
  s_->dirty_ = true;
  // During a draw only the flag is raised. The end of `draw` sees it and asks for the next frame.
  if (s_->drawing_) return;
  if (s_->platform_) s_->platform_->request_update();
}

std::shared_ptr<void> Window::state_for(const std::string& key, std::type_index type,
                                        const std::function<std::shared_ptr<void>()>& make) {
  // One slot per id and type: an element and its wrapper may keep state of
  // different types under one id without replacing each other's.
  const std::string slot = key + '\x1f' + type.name();
  // During a draw the lookup goes to the next map first, so two calls for one slot in a frame
  // share a value.
  auto& target = s_->drawing_ ? s_->next_state_ : s_->state_;
  if (auto it = target.find(slot); it != target.end() && it->second.type == type) return it->second.value;
  if (s_->drawing_) {
    // Carries the value over from the last frame. Slots that no element asks for in a draw are not
    // carried over, and they are dropped when the maps change places.
    if (auto it = s_->state_.find(slot); it != s_->state_.end() && it->second.type == type) {
      auto v = it->second.value;
      s_->next_state_.insert_or_assign(slot, State::StateSlot{type, v});
      return v;
    }
  }
  auto v = make();
  target.insert_or_assign(slot, State::StateSlot{type, v});
  return v;
}

void Window::push_id(const ElementId& id) { s_->id_stack_.push_back(id.key()); }
void Window::pop_id() { s_->id_stack_.pop_back(); }

std::string Window::current_global_id() const {
  std::string out;
  for (const auto& s : s_->id_stack_) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::optional<std::string> Window::global_id_for(const ElementId& id) const {
  // Matches whole path ends: "save" fits "root/dialog/save" but not "root/autosave". A slash that
  // follows a backslash is not taken as a separator, and of several matches the smallest path
  // wins, whatever the map's order.
  std::string own = "/";
  own += id.key();
  std::optional<std::string> found;
  for (const auto& [path, bounds] : s_->rendered_->element_bounds)
    if (path.size() > own.size() && path.ends_with(own) && path[path.size() - own.size() - 1] != '\\' &&
        (!found || path < *found))
      found = path;
  return found;
}

std::optional<Bounds> Window::bounds_of_global(const std::string& path) const {
  auto it = s_->rendered_->element_bounds.find(path);
  if (it == s_->rendered_->element_bounds.end()) return std::nullopt;
  return it->second;
}

std::optional<Bounds> Window::bounds_of(std::initializer_list<ElementId> ids) const {
  // Needs the full chain of ids below the root, unlike `global_id_for`, which searches by the last
  // one.
  std::string path = "root";
  for (const auto& id : ids) {
    path += '/';
    path += id.key();
  }
  return bounds_of_global(path);
}

LayoutId Window::request_layout(const Style& style, std::vector<LayoutId> children) {
  return s_->layout_.add(style, std::move(children), rem_size());
}

LayoutId Window::request_measured_layout(const Style& style, MeasureFn measure) {
  return s_->layout_.add_measured(style, std::move(measure), rem_size());
}

void Window::push_text_style(const TextStyleRefinement& r) {
  // Starts from a copy of the current style and pushes the complete result, so a pop restores the
  // outer style with nothing to undo.
  TextStyle t = text_style();
  t.refine(r);
  s_->text_styles_.push_back(std::move(t));
}

std::uint64_t Window::insert_hitbox(Bounds bounds, HitboxBehavior behavior, std::optional<CursorStyle> cursor,
                                    bool quiet) {
  auto id = s_->next_hitbox_++;
  // Cut by the mask, so the part of an element that is scrolled or clipped away does not catch the
  // pointer.
  s_->next_->hitboxes.push_back({id, bounds.intersect(content_mask()), behavior, cursor, quiet});
  return id;
}

// The frame's storage is used again, so a field left out here would carry entries from an older
// frame into the new one.
void Window::Frame::clear() {
  hitboxes.clear();
  mouse_down.clear();
  mouse_up.clear();
  mouse_move.clear();
  scroll_wheel.clear();
  keys.clear();
  accessibility.clear();
  element_bounds.clear();
  modifiers_changed.clear();
  control_areas.clear();
  rendered.clear();
  scene.clear();
  layers.clear();
  hover_quads.clear();
}

void Window::hit_test(const Frame& frame) {
  // During a dispatch the event's frame stays hovered as it was: its
  // listeners still ask. Hitbox ids never repeat, so the frames keep apart.
  if (s_->dispatching_ == 0) s_->hovered_.clear();
  // Later hitboxes lie on top, so the walk goes backwards. One that blocks the mouse is hovered
  // itself and ends the search for those below it.
  for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it) {
    if (!it->bounds.contains(s_->mouse_)) continue;
    s_->hovered_.insert(it->id);
    if (it->behavior == HitboxBehavior::BlockMouse) break;
  }
}

void Window::update_hover_and_cursor(const Frame& frame) {
  // The window-wide cursor is only the fallback. The topmost hovered hitbox that names a cursor
  // wins, and hovered ones without a cursor are passed over.
  CursorStyle c = s_->window_cursor_.value_or(CursorStyle::Arrow);
  for (auto it = frame.hitboxes.rbegin(); it != frame.hitboxes.rend(); ++it)
    if (s_->hovered_.contains(it->id) && it->cursor) {
      c = *it->cursor;
      break;
    }
  if (c != s_->cursor_) {
    s_->cursor_ = c;
    if (s_->platform_) s_->platform_->set_cursor(c);
  }
}

void Window::defer_draw(Element* element, Bounds bounds, int priority) {
  // The stacks are copied because the element is drawn after its surroundings have popped theirs.
  // The element is held by a bare pointer, so it must live until the draw ends.
  s_->deferred_.push_back({element, bounds, priority, s_->id_stack_, s_->text_styles_, s_->rem_stack_});
}

void Window::reveal(const ElementId& id) {
  s_->reveal_asked_ = id;
  refresh();
}

void Window::reveal_focus_in(ScrollState& scroll, Bounds viewport) {
  std::optional<std::string> path;
  // Focus moved by the keyboard comes first, then an element asked for through `reveal`. Either
  // counts only if it lies below the current id, that is, inside this scroller.
  if (s_->revealing_ && focus_is_below_current())
    path = s_->rendered_->keys.focused_path(s_->focused_);
  else if (s_->revealing_path_ && is_below_current(*s_->revealing_path_))
    path = s_->revealing_path_;
  if (!path) return;
  // The bounds come from the frame being built, so the target must have been prepainted before
  // this call.
  const auto it = s_->next_->element_bounds.find(*path);
  if (it == s_->next_->element_bounds.end()) return;
  const Bounds b = it->second;
  // The near edge first; an element larger than the viewport shows its start.
  auto shift = [](float start, float end, float view_start, float view_end) {
    // In a view from 0 to 100, an element at 120 to 150 gives 50. One at 120 to 260 would first
    // give 160, which puts its start above the view, so it gives 120. One at -20 to 10 gives -20.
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
  // The content is already placed at the old offset, so another frame is needed to show the new
  // one. If the clamp left the offset as it was, none is asked for, which keeps this from
  // redrawing forever.
  if (!(scroll.offset == before)) refresh();
}

void Window::place_deferred(const Element* element) {
  // Records the dispatch node open now as the parent, so keys from the deferred element go up
  // through the place it belongs to and not the place it is painted.
  const auto at = s_->keys_.current_index();
  if (!at) return;
  for (auto& d : s_->deferred_)
    if (d.element == element) d.dispatch_parent = *at;
}

void Window::draw() {
  App::UpdateScope scope(s_->app_);
  s_->drawing_ = true;
  // Cleared before any element code runs, so a `refresh` made during the draw stays set and leads
  // to another frame.
  s_->dirty_ = false;
  s_->backdrop_.reset();
  // Hover parts that are still fading raise this again as they are painted.
  s_->hover_pending_ = false;
  ++s_->frame_;
  // The focused element's place is known once a frame has drawn it.
  s_->revealing_ = s_->reveal_focus_ && s_->rendered_->keys.focused_path(s_->focused_).has_value();
  // If the focused element was not in the last frame, the request stays set and the next draw
  // tries again.
  if (s_->revealing_) s_->reveal_focus_ = false;
  // An element asked to show is revealed in the frame after the first that drew it.
  s_->revealing_path_.reset();
  if (s_->reveal_asked_) {
    s_->revealing_path_ = global_id_for(*s_->reveal_asked_);
    if (s_->revealing_path_) s_->reveal_asked_.reset();
  }
  // The frame being drawn reuses the storage of the one before the last,
  // unless a dispatch still holds that.
  if (s_->next_.use_count() > 1)
    s_->next_ = std::make_shared<Frame>();
  else
    s_->next_->clear();
  s_->layout_.clear();
  s_->extra_roots_.clear();
  s_->keys_.begin_frame();
  s_->masks_.clear();
  s_->opacity_groups_ = 0;
  s_->hover_looks_.clear();
  s_->hover_text_ = nullptr;
  s_->control_names_.clear();
  s_->deferred_.clear();
  s_->tooltip_ = nullptr;
  s_->next_state_.clear();
  s_->svg_cache_next_.clear();
  s_->window_cursor_.reset();
  s_->text_styles_.assign(1, TextStyle{});
  s_->rem_stack_.clear();
  // The same first segment that `bounds_of` puts before its ids.
  s_->id_stack_.assign(1, "root");

  // The root dispatch node carries window-wide listeners and contexts.
  begin_dispatch_node(nullptr, nullptr);
  AnyElement root = s_->root_(*this, s_->app_);
  if (s_->prompt_) {
    AnyElement overlay =
        s_->app_.prompt_builder()
            ? s_->app_.prompt_builder()(s_->prompt_->request, s_->prompt_->handle, *this, s_->app_)
            : default_prompt(s_->prompt_->request, s_->prompt_->handle);
    root = div()
               .size_full()
               .child(std::move(root))
               .child(div().absolute().inset(px(0)).child(std::move(overlay)));
  }
  LayoutId rid = root->request_layout(*this, s_->app_);
  s_->layout_.compute(rid, s_->viewport_);
  // Parts that asked for roots of their own are measured against the viewport, not against the
  // element that holds them.
  for (auto r : s_->extra_roots_) s_->layout_.compute(r, s_->viewport_, false);
  const Bounds full{{0, 0}, s_->layout_.bounds(rid).size};
  root->prepaint(full, *this, s_->app_);

  auto run_deferred = [&](auto&& phase) {
    std::vector<std::size_t> order(s_->deferred_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A lower priority is painted first and so lies below. Equal priorities keep the order in
    // which they were deferred.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return s_->deferred_[a].priority < s_->deferred_[b].priority;
    });
    for (auto i : order) {
      // A copy, because the phase may defer more and so reallocate the vector.
      auto d = s_->deferred_[i];
      if (!d.element) continue;
      // Puts the element back in the ids, styles and rem sizes it was deferred in. The same swaps
      // afterwards return the window's own stacks.
      std::swap(s_->id_stack_, d.ids);
      std::swap(s_->text_styles_, d.text_styles);
      std::swap(s_->rem_stack_, d.rems);
      phase(d);
      std::swap(s_->id_stack_, d.ids);
      std::swap(s_->text_styles_, d.text_styles);
      std::swap(s_->rem_stack_, d.rems);
    }
  };
  // Deferred children may defer further children: prepaint until none is new.
  for (std::size_t done = 0; done < s_->deferred_.size();) {
    // The end is fixed before the batch runs. What these elements defer lands after it and forms
    // the next batch.
    std::size_t until = s_->deferred_.size();
    std::vector<State::DeferredDraw> batch(s_->deferred_.begin() + static_cast<long>(done),
                                           s_->deferred_.begin() + static_cast<long>(until));
    std::stable_sort(batch.begin(), batch.end(), [](auto& a, auto& b) { return a.priority < b.priority; });
    for (auto& d : batch) {
      std::swap(s_->id_stack_, d.ids);
      std::swap(s_->text_styles_, d.text_styles);
      std::swap(s_->rem_stack_, d.rems);
      d.element->prepaint(d.bounds, *this, s_->app_);
      std::swap(s_->id_stack_, d.ids);
      std::swap(s_->text_styles_, d.text_styles);
      std::swap(s_->rem_stack_, d.rems);
    }
    done = until;
  }
  // Hitbox ids are new in each frame, so hover is worked out again before paint asks for it. The
  // deferred elements' hitboxes are in place by now.
  hit_test(*s_->next_);
  s_->painting_ = true;
  root->paint(full, *this, s_->app_);
  run_deferred([&](State::DeferredDraw& d) {
    // While the element paints, its recorded parent is the only open node, so the nodes it begins
    // hang below that one.
    std::vector<int> stack{d.dispatch_parent};
    s_->keys_.swap_stack(stack);
    d.element->paint(d.bounds, *this, s_->app_);
    s_->keys_.swap_stack(stack);
  });

  s_->tooltip_shown_ = s_->tooltip_ != nullptr;
  if (s_->tooltip_) {
    // Built last, so it lies above everything else. Its hitboxes come after the hit test and are
    // not hovered in this draw.
    AnyElement tip = s_->tooltip_(*this, s_->app_);
    LayoutId tid = tip->request_layout(*this, s_->app_);
    s_->layout_.compute(tid, s_->viewport_, false);
    Size size = s_->layout_.bounds(tid).size;
    Point at = Anchored::place(s_->mouse_ + Point{0, 20}, size, AnchorCorner::TopLeft,
                               AnchorFit::SwitchAnchor, 8, s_->viewport_);
    tip->prepaint({at, size}, *this, s_->app_);
    tip->paint({at, size}, *this, s_->app_);
  }
  end_dispatch_node();
  s_->painting_ = false;

  // What this frame asked for becomes the state, and what it did not ask for is released here.
  s_->state_ = std::move(s_->next_state_);
  s_->next_state_.clear();
  s_->next_->accessibility.finish();
  // A focused element this frame did not draw is still where it was.
  if (!s_->next_->keys.focused_at && s_->rendered_->keys.focused_at &&
      s_->rendered_->keys.focused_at->first == s_->focused_)
    s_->next_->keys.focused_at = s_->rendered_->keys.focused_at;
  // Compared before the swap, while the two names still mean the new and the old frame.
  const bool input_moved = s_->next_->keys.input_focus != s_->rendered_->keys.input_focus;
  // A frame more shows the element Tab has just focused.
  if (s_->reveal_focus_ && s_->next_->keys.focused_at && s_->next_->keys.focused_at->first == s_->focused_)
    s_->dirty_ = true;
  // From here `rendered_` is the new frame and `next_` the old one, so the damage below compares
  // old with new in that order.
  std::swap(s_->rendered_, s_->next_);
  if (s_->reveal_asked_ && global_id_for(*s_->reveal_asked_)) s_->dirty_ = true;
  if (!s_->whole_damaged_)
    if (auto changed = damage(s_->next_->scene, s_->rendered_->scene, s_->scale_))
      add_part(s_->damage_, *changed);
  // Only the icons this frame used are kept, so the cache does not grow with tints or sizes that
  // have gone out of use.
  s_->svg_cache_ = std::move(s_->svg_cache_next_);
  s_->shape_cache_.next_generation();
  s_->drawing_ = false;
  update_hover_and_cursor(*s_->rendered_);
  if (s_->platform_) {
    s_->platform_->frame_drawn();
    count_built_frame();
    settle_memory_later();
  }
  // Told after the swap, so that `input_handler` already gives the new frame's handler.
  if (s_->platform_ && input_moved) s_->platform_->input_focus_changed();
  // Covers a `refresh` made during the draw, and layers or fades that need frames although nothing
  // else changes.
  if ((s_->dirty_ || needs_layer_frame()) && s_->platform_) s_->platform_->request_update();
}

void Window::draw_layers() {
  // Not during a draw, since it changes the shown scene that the draw will compare with.
  if (s_->drawing_ || !needs_layer_frame()) return;
  App::UpdateScope scope(s_->app_);
  ++s_->layer_frames_;
  const Instant now = s_->app_.now();
  Frame& shown = *s_->rendered_;
  for (auto& l : shown.layers) {
    // Counted from when the layer was drawn, not step by step, so a late frame skips ahead instead
    // of slowing the motion. From phase 0.25, 1.5 seconds later gives 1.75.
    const double phase = l.phase + std::chrono::duration<double>(now - l.since).count();
    paint_picture(l.layer, l.layer->rect, l.bounds, phase, l.paint);
    const auto& at = std::get<ImagePrim>(shown.scene.primitives().at(l.prim));
    // Replaces the primitive at its index, so the order and the indices of the others stay as
    // recorded.
    shown.scene.replace(l.prim, ImagePrim{l.layer->images[std::size_t(l.layer->shown)], at.bounds, {}, {}});
    add_part(s_->damage_, l.visible);
  }
  repaint_hover_fills();
  if (s_->platform_ && needs_layer_frame()) s_->platform_->request_update();
}

double HoverFade::value(const HoverFill& fill, Instant now) const {
  const double t = std::chrono::duration<double>(now - since).count() / fill.duration;
  // Written as a negation so that a zero duration ends here as well: dividing by it gives
  // infinity, or NaN when no time has passed, and neither is below 1.
  if (!(t < 1)) return to;
  // Without an easing, a fade from 0 to 1 over 0.2 seconds stands at 0.25 after 0.05 seconds.
  return from + (to - from) * (fill.easing ? fill.easing(std::max(t, 0.0)) : t);
}

bool HoverFade::running(const HoverFill& fill, Instant now) const {
  return from != to && std::chrono::duration<double>(now - since).count() < fill.duration;
}

double HoverFade::follow(const HoverFill& fill, bool hovered, Instant now) {
  const double target = hovered ? 1 : 0;
  // A change of target starts from the value shown now. If the pointer leaves at 0.25, the fade
  // runs from 0.25 to 0 over a full duration, with no jump.
  if (to != target) *this = {value(fill, now), target, now};
  return value(fill, now);
}

namespace {

std::optional<Fill> hover_background(const HoverFill& fill, double h) {
  auto c = fill.fill ? fill.fill(static_cast<float>(h)) : std::nullopt;
  if (!c) return std::nullopt;
  return Fill::solid(*c);
}

bool same_background(const std::optional<Fill>& a, const std::optional<Fill>& b) {
  // Two empty fills are equal, and one empty is not. The colours are compared only when both are
  // there.
  return a.has_value() == b.has_value() && (!a || a->color == b->color);
}

// A solid fill's colour as the painter lays it on 8-bit pixels: from its
// premultiplied 16-bit form, and from its plain 8-bit one (the kept sprites
// of rounded boxes); nothing when it lays none.
std::optional<std::pair<QRgb, QRgb>> painted(const std::optional<Fill>& f) {
  if (!f) return std::nullopt;
  const Rgba c = f->color.to_rgba();
  // Clamped because a colour conversion may step slightly outside 0 to 1, which `fromRgbF` does
  // not accept.
  const QColor q = QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f),
                                    std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f));
  const QRgb premultiplied = qPremultiply(q.rgba64()).toArgb32();
  if (qAlpha(premultiplied) == 0 && q.alpha() == 0) return std::nullopt;
  return std::pair{premultiplied, q.rgba()};
}

bool same_pixels(const std::optional<Fill>& a, const std::optional<Fill>& b) {
  return painted(a) == painted(b);
}

}  // namespace

void Window::paint_hover_fill(QuadPrim quad, std::uint64_t hitbox, std::shared_ptr<const HoverFill> fill) {
  // With no hover fill the quad is painted plainly and no fade state is made.
  if (!fill) return paint(quad);
  auto fade = element_state<HoverFade>("hover-fill");
  const Bounds bounds = quad.bounds;
  // The quad's parts are captured by value, because `repaint_hover_fills` calls this again long
  // after the element has painted.
  auto at = [bounds, radii = quad.corner_radii, widths = quad.border_widths, border = quad.border_color,
             fill](float h) -> Primitive {
    return QuadPrim{bounds, hover_background(*fill, h), radii, widths, border};
  };
  add_hover_part(hitbox, std::move(fade), std::move(fill), bounds, std::move(at));
}

void Window::push_hover_look(std::uint64_t hitbox, std::shared_ptr<const HoverFill> fill) {
  // Parts painted until the matching pop share this one fade, so a box's icon and text turn
  // together with it.
  s_->hover_looks_.push_back({hitbox, element_state<HoverFade>("hover-fill"), std::move(fill)});
}

void Window::pop_hover_look() {
  if (!s_->hover_looks_.empty()) s_->hover_looks_.pop_back();
}

void Window::paint_hover_part(Bounds bounds, std::function<Primitive(float)> at) {
  // Outside any hover look the part is painted once, as it looks without hover.
  if (s_->hover_looks_.empty()) return paint(at(0));
  const auto& look = s_->hover_looks_.back();
  add_hover_part(look.hitbox, look.fade, look.fill, bounds, std::move(at));
}

std::function<Hsla(float)> Window::exchange_hover_text(std::function<Hsla(float)> color) {
  // Gives back the colour function it replaces, so the caller can restore it when its own content
  // is done.
  return std::exchange(s_->hover_text_, std::move(color));
}

const std::function<Hsla(float)>& Window::hover_text() const { return s_->hover_text_; }

void Window::paint_hover_svg(Bounds bounds, const std::string& path, std::function<Hsla(float)> color) {
  // A first rendering shows whether the icon can be drawn at all. If it cannot, no part is
  // recorded, and later steps have no null image to deal with.
  if (!svg_image(bounds, path, color(0))) return;
  paint_hover_part(bounds, [this, bounds, path, color = std::move(color)](float h) -> Primitive {
    return ImagePrim{svg_image(bounds, path, color(h)), bounds, std::nullopt, {}};
  });
}

void Window::add_hover_part(std::uint64_t hitbox, std::shared_ptr<HoverFade> fade,
                            std::shared_ptr<const HoverFill> fill, Bounds bounds,
                            std::function<Primitive(float)> at) {
  const Instant now = s_->app_.now();
  Primitive first = at(static_cast<float>(fade->follow(*fill, is_hovered(hitbox), now)));
  // In a layer's picture the part is painted as it is now.
  if (s_->layer_scene_) return paint(std::move(first));
  // A fade that has begun here needs frames of its own, and `draw` asks for them at its end.
  if (fade->running(*fill, now)) s_->hover_pending_ = true;
  const float scale = s_->scale_;
  const Bounds mask = content_mask();
  auto device_of = [scale](Bounds b) {
    return QRectF(b.origin.x * scale, b.origin.y * scale, b.size.width * scale, b.size.height * scale)
        .toAlignedRect();
  };
  // A pixel's margin, within the clip's pixels: the box over the list
  // still holds it.
  const Bounds near{{bounds.origin.x - 2, bounds.origin.y - 2},
                    {bounds.size.width + 4, bounds.size.height + 4}};
  // The part's pixels are widened by one for its soft edges, but stay within the mask and within
  // two logical pixels of the bounds.
  const QRect device =
      device_of(bounds.intersect(mask)).adjusted(-1, -1, 1, 1) & device_of(near.intersect(mask));
  // The index is the scene's size before the push below, so it names exactly the primitive that
  // push adds.
  s_->next_->hover_quads.push_back(
      {hitbox, s_->next_->scene.size(), std::move(at), std::move(fade), std::move(fill),
       DeviceRect{device.x(), device.y(), device.width(), device.height()}, s_->opacity_groups_ > 0});
  s_->next_->scene.push(std::move(first));
}

namespace {

// Whether two looks of a hover part are the same, and whether they lay the
// same pixels.
bool same_look(const Primitive& a, const Primitive& b) {
  if (const auto* qa = std::get_if<QuadPrim>(&a)) {
    const auto* qb = std::get_if<QuadPrim>(&b);
    // Only the background and the border colour are compared, since the bounds, widths and radii
    // of a hover quad do not change between steps.
    return qb && same_background(qa->background, qb->background) && qa->border_color == qb->border_color;
  }
  if (const auto* ia = std::get_if<ImagePrim>(&a)) {
    const auto* ib = std::get_if<ImagePrim>(&b);
    // Images are compared by identity: two renderings of one tint count as different.
    return ib && ia->image == ib->image;
  }
  if (const auto* ta = std::get_if<TextPrim>(&a)) {
    const auto* tb = std::get_if<TextPrim>(&b);
    return tb && ta->text == tb->text && ta->color == tb->color;
  }
  return false;
}

bool same_look_pixels(const Primitive& a, const Primitive& b) {
  const auto* qa = std::get_if<QuadPrim>(&a);
  const auto* qb = std::get_if<QuadPrim>(&b);
  // Only for quads can equal pixels be told from the colours. Other kinds count as different and
  // are repainted.
  if (!qa || !qb) return false;
  const auto border = [](const QuadPrim& q) { return painted(Fill::solid(q.border_color)); };
  return same_pixels(qa->background, qb->background) && border(*qa) == border(*qb);
}

}  // namespace

bool Window::repaint_hover_fills() {
  // Taken down first and raised again below by any fade still running, so the frames stop once the
  // last one ends.
  if (!std::exchange(s_->hover_pending_, false)) return false;
  bool repainted = false;
  const Instant now = s_->app_.now();
  Frame& shown = *s_->rendered_;
  for (auto& q : shown.hover_quads) {
    Primitive look = q.at(static_cast<float>(q.fade->follow(*q.fill, s_->hovered_.contains(q.hitbox), now)));
    if (q.fade->running(*q.fill, now)) s_->hover_pending_ = true;
    const Primitive& before = shown.scene.primitives().at(q.prim);
    if (same_look(before, look)) continue;
    // In an opacity group the painter may scale the colour first.
    const bool repaint = q.grouped || !same_look_pixels(before, look);
    // The scene takes the new look even if no pixel changes, so the next step compares with the
    // latest one. Equality is exact per step, so small steps cannot add up unnoticed.
    shown.scene.replace(q.prim, std::move(look));
    // A step of the fade too small for 8-bit pixels leaves them as they are.
    if (!repaint) continue;
    // What lies under the running layers holds the fill too.
    s_->backdrop_.reset();
    add_part(s_->damage_, q.visible);
    repainted = true;
  }
  return repainted;
}

void Window::paint_layer(Bounds bounds, double phase, bool running, LayerPainter paint) {
  // A layer inside a layer's picture is painted into that picture.
  if (s_->layer_scene_) return paint(*this, bounds, phase);
  const float scale = s_->scale_;
  // Rounded outwards to whole pixels: at scale 1.5, x 10.5 and width 20 cover 15.75 to 45.75,
  // which becomes 15 to 46, or 31 pixels.
  const QRect device = QRectF(bounds.origin.x * scale, bounds.origin.y * scale, bounds.size.width * scale,
                              bounds.size.height * scale)
                           .toAlignedRect();
  if (device.isEmpty()) return;
  const DeviceRect rect{device.x(), device.y(), device.width(), device.height()};
  auto layer = element_state<PaintLayer>("paint-layer");
  const bool same =
      layer->shown >= 0 && layer->rect == rect && layer->scale == scale && layer->phase == phase;
  // With the same rectangle, scale and phase the picture on hand is used again and the painter is
  // not called.
  if (!same) paint_picture(layer, rect, bounds, phase, paint);
  // The pixel rectangle turned back into logical units, so the image lands pixel for pixel without
  // being resampled.
  const Bounds at{{float(rect.x) / scale, float(rect.y) / scale},
                  {float(rect.width) / scale, float(rect.height) / scale}};
  const std::size_t index = s_->next_->scene.size();
  s_->next_->scene.push(ImagePrim{layer->images[std::size_t(layer->shown)], at, std::nullopt, {}});
  const Bounds mask = content_mask();
  // A still layer, or one outside the mask, is in the scene but not in the list, so it causes no
  // layer frames.
  if (!running || !bounds.intersects(mask)) return;
  // Only the part inside the mask is reported as damage when the layer moves on.
  const QRect seen = device.intersected(
      QRectF(mask.origin.x * scale, mask.origin.y * scale, mask.size.width * scale, mask.size.height * scale)
          .toAlignedRect());
  s_->next_->layers.push_back({std::move(layer), index, bounds,
                               DeviceRect{seen.x(), seen.y(), seen.width(), seen.height()}, phase,
                               s_->app_.now(), std::move(paint)});
}

void Window::paint_picture(const std::shared_ptr<PaintLayer>& layer, DeviceRect rect, Bounds bounds,
                           double phase, const LayerPainter& paint) {
  // Painted alone: into a scene of its own, its clips from none.
  Scene& picture = layer->picture;
  picture.clear();
  // The masks in force outside would cut the picture, which may be shown again under another clip.
  // They return when the painter is done.
  auto masks = std::exchange(s_->masks_, {});
  // Set even when called from `draw_layers`, outside any paint phase, because clips reach the
  // scene only while it is true.
  const bool painting = std::exchange(s_->painting_, true);
  // While this is set, nested layers and hover parts paint straight into the picture and are not
  // recorded in the frame.
  s_->layer_scene_ = &picture;
  paint(*this, bounds, phase);
  s_->layer_scene_ = nullptr;
  s_->painting_ = painting;
  s_->masks_ = std::move(masks);
  // Into the picture not shown: the last frame's scene keeps its own.
  const std::size_t next = layer->shown < 0 ? 0 : std::size_t(1 - layer->shown);
  auto& image = layer->images[next];
  // The image is kept while its size fits, so a running layer does not allocate one per frame.
  if (!image || image->width() != rect.width || image->height() != rect.height)
    image = std::make_shared<RenderImage>(
        std::make_unique<QImage>(rect.width, rect.height, QImage::Format_ARGB32_Premultiplied));
  // What the picture's base paints opaque needs no clearing first.
  std::optional<DeviceRect> opaque;
  if (const auto base = opaque_base(picture, s_->scale_)) {
    const QRect inside =
        QRect(base->x, base->y, base->width, base->height) & QRect(rect.x, rect.y, rect.width, rect.height);
    if (!inside.isEmpty()) opaque = DeviceRect{inside.x(), inside.y(), inside.width(), inside.height()};
  }
  layer->shown = int(next);
  layer->rect = rect;
  layer->scale = s_->scale_;
  layer->phase = phase;
  layer->opaque = opaque;
  // Its pixels are drawn as the frame is shown, in the same turn of the
  // painting thread as what lies over them.
  if (!std::exchange(layer->unpainted, true)) s_->unpainted_.push_back(layer);
}

void Window::paint_pictures() const {
  // The queue is taken whole, so a second call has nothing to do until new pictures are recorded.
  for (const auto& layer : std::exchange(s_->unpainted_, {})) {
    if (!std::exchange(layer->unpainted, false)) continue;
    // The origin is the layer's place in the window, because the picture was recorded in window
    // coordinates while its image starts at the layer's corner.
    paint_layer_picture(layer->picture, layer->images[std::size_t(layer->shown)]->pixels(),
                        {layer->rect.x, layer->rect.y}, layer->scale, layer->opaque);
  }
}

void Window::paint_presented(QImage& target, DeviceRect area, float scale, bool transparent) {
  // Over the backdrop kept for this area only the layers and what lies over
  // them are laid: painted here.
  const auto& kept = s_->backdrop_;
  const auto* lowest = lowest_layer(s_->rendered_->layers);
  const bool small = lowest && kept && kept->serves(lowest->prim, scale, transparent) && kept->area == area;
  // Held until the function returns, so it spans the call below. It stays empty when the whole
  // area has to be painted.
  std::optional<PaintingHere> here;
  if (small) here.emplace();
  // The layers' pictures and what lies around them, in one turn.
  on_painting_thread([&] {
    paint_pictures();
    paint_shown(target, area, scale, transparent);
  });
}

void Window::paint_shown(QImage& target, DeviceRect area, float scale, bool transparent) {
  const auto* lowest = lowest_layer(s_->rendered_->layers);
  if (!lowest) {
    // Without a running layer there is no split between below and above, so the kept backdrop is
    // let go.
    s_->backdrop_.reset();
    return paint_area(scene(), target, area, scale, transparent);
  }
  // What lies below the lowest layer can come from the backdrop. That layer and what follows it
  // are painted each time.
  paint_area_over(scene(), target, area, scale, transparent, lowest->prim, s_->backdrop_,
                  lowest->layer->opaque);
}

std::shared_ptr<RenderImage> Window::render_to_image() const {
  paint_pictures();
  auto image = std::make_unique<QImage>(static_cast<int>(std::ceil(s_->viewport_.width * s_->scale_)),
                                        static_cast<int>(std::ceil(s_->viewport_.height * s_->scale_)),
                                        QImage::Format_ARGB32_Premultiplied);
  // A new `QImage` holds undefined pixels, and the scene need not cover them all.
  image->fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is converted below.
    QPainter painter(image.get());
    s_->rendered_->scene.draw(painter, s_->scale_);
  }
  *image = image->convertToFormat(QImage::Format_ARGB32);
  return std::make_shared<RenderImage>(std::move(image));
}

// Mouse.

template <class E>
void Window::dispatch_mouse(const E& e, MouseListeners<E> Frame::*listeners) {
  App::UpdateScope scope(s_->app_);
  // The frame the event meets; a listener that redraws replaces s_->rendered_, not it.
  const std::shared_ptr<const Frame> frame = s_->rendered_;
  s_->mouse_ = e.position;
  hit_test(*frame);
  s_->propagate_ = true;
  // A count and not a flag, since a listener may dispatch another event. While it is above zero,
  // `hit_test` adds to the hovered set without clearing it.
  ++s_->dispatching_;
  const auto& ls = (*frame).*listeners;
  // Capture runs in the order of registration and bubble in reverse, so an element registered
  // later, and so lying further in, is first to bubble. A stop during capture skips the bubble
  // phase too.
  for (const auto& l : ls) {
    l(e, DispatchPhase::Capture);
    if (!s_->propagate_) break;
  }
  if (s_->propagate_)
    for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
      (*it)(e, DispatchPhase::Bubble);
      if (!s_->propagate_) break;
    }
  --s_->dispatching_;
  // A listener has caused a redraw, so the hovered ids belong to the old frame and are worked out
  // again for the new one.
  if (s_->rendered_ != frame) hit_test(*s_->rendered_);
  update_hover_and_cursor(*s_->rendered_);
}

void Window::scroll_with_wheel(std::uint64_t hitbox, std::shared_ptr<ScrollState> st) {
  on_scroll_wheel([this, hitbox, st = std::move(st)](const ScrollWheelEvent& e, DispatchPhase ph) {
    if (ph != DispatchPhase::Bubble || !is_hovered(hitbox)) return;
    // Wheel steps given in lines become pixels here. Deltas already in pixels are used as they
    // are.
    const float unit = e.in_lines ? kScrollLinePx : 1.f;
    Point before = st->offset;
    st->offset = {std::clamp(st->offset.x - e.delta.x * unit, 0.f, st->max_offset.x),
                  std::clamp(st->offset.y - e.delta.y * unit, 0.f, st->max_offset.y)};
    // The event is consumed only if the offset moved. At the end of its range a list lets the
    // wheel pass to the scroller around it.
    if (!(before == st->offset)) {
      stop_propagation();
      refresh();
    }
  });
}

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
  // Leaving keyboard use can change how the focused element looks, so a redraw is asked for when
  // there is one.
  if (std::exchange(s_->keyboard_input_, false) && s_->focused_) refresh();
  dispatch_mouse(e, &Frame::mouse_down);
}
void Window::dispatch_mouse_up(const MouseUpEvent& e) { dispatch_mouse(e, &Frame::mouse_up); }
void Window::dispatch_scroll_wheel(const ScrollWheelEvent& e) { dispatch_mouse(e, &Frame::scroll_wheel); }
void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
  // A copy, because the dispatch rewrites the set.
  auto before = s_->hovered_;
  dispatch_mouse(e, &Frame::mouse_move);
  // A change of hover may change looks; where it changes only hover fills,
  // a frame of their own paints them.
  if (before == s_->hovered_) return;
  if (!hover_change_is_quiet(before)) return refresh();
  // The fills turn now; the next frame paints them on their way, and
  // presents those that turned at once.
  s_->hover_pending_ = true;
  // The call lowers the flag. For a fade that ends at once it would stay down although pixels
  // changed, so it is raised again to get the frame presented.
  if (repaint_hover_fills()) s_->hover_pending_ = true;
  if (s_->platform_ && needs_layer_frame()) s_->platform_->request_update();
}

bool Window::hover_change_is_quiet(const std::set<std::uint64_t>& before) const {
  const auto& hitboxes = s_->rendered_->hitboxes;
  auto quiet = [&](std::uint64_t id) {
    auto it =
        std::find_if(hitboxes.begin(), hitboxes.end(), [&](const Frame::Hitbox& h) { return h.id == id; });
    // An id the shown frame does not have, as after a redraw, counts as not quiet and leads to a
    // full refresh.
    return it != hitboxes.end() && it->quiet;
  };
  const auto& after = s_->hovered_;
  // Both directions are checked: the hitboxes the pointer left and those it entered.
  return std::all_of(before.begin(), before.end(),
                     [&](auto id) { return after.contains(id) || quiet(id); }) &&
         std::all_of(after.begin(), after.end(), [&](auto id) { return before.contains(id) || quiet(id); });
}

// A move to a point far outside any layout, so the usual path clears hover, cursor and fades. The
// shown frame's move listeners hear of it like any other move.
void Window::mouse_left() { dispatch_mouse_move(MouseMoveEvent{{-1e9f, -1e9f}, std::nullopt, {}}); }

// Keyboard.

void Window::begin_dispatch_node(const FocusHandle* focus, const KeyContext* context) {
  s_->keys_.begin_node(s_->next_->keys, focus, context, s_->focused_, current_global_id());
}

void Window::end_dispatch_node() { s_->keys_.end_node(); }

bool Window::focus_is_below_current() const {
  // Read from the last frame, since the one being built may not have reached the focused element
  // yet.
  const auto at = s_->rendered_->keys.focused_path(s_->focused_);
  return at && is_below_current(*at);
}

bool Window::is_below_current(const std::string& path) const {
  const std::string here = current_global_id();
  // The character after the prefix must end a segment: "root/list" holds "root/list/row" but not
  // "root/list2".
  return path.starts_with(here) && (path.size() == here.size() || path[here.size()] == '/');
}

void Window::on_action_listener(std::string name, bool capture, ActionListener fn) {
  // Attaches to the innermost open dispatch node, so it is called between the node's begin and
  // end.
  s_->keys_.current(s_->next_->keys).actions.emplace_back(std::move(name), capture, std::move(fn));
}

void Window::on_key_down_listener(KeyDownListener fn) {
  s_->keys_.current(s_->next_->keys).key_down.push_back(std::move(fn));
}

void Window::on_key_press(std::function<void()> fn) {
  s_->keys_.current(s_->next_->keys).key_press = std::move(fn);
}

bool Window::open_focused_context_menu() {
  const auto path = s_->rendered_->keys.focused_path(s_->focused_);
  const auto at = path ? bounds_of_global(*path) : std::nullopt;
  // Nothing opens when there is no focus or the last frame recorded no bounds for the focused
  // element.
  if (!at) return false;
  // A secondary press at the element's centre, as the pointer gives it; the
  // pointer stays where it was for hover.
  const Point pointer = s_->mouse_, centre = at->center();
  dispatch_mouse(MouseDownEvent{MouseButton::Right, centre, {}, 1}, &Frame::mouse_down);
  dispatch_mouse(MouseUpEvent{MouseButton::Right, centre, {}, 1}, &Frame::mouse_up);
  // The dispatches moved the pointer's position to the centre. It is put back and hover is
  // computed again for it.
  s_->mouse_ = pointer;
  hit_test(*s_->rendered_);
  update_hover_and_cursor(*s_->rendered_);
  return true;
}

void Window::on_root_key_down(KeyDownListener fn) {
  // The first node is the root, which `draw` opens before any element. So this works from any
  // depth, but only once that node exists.
  s_->next_->keys.nodes.front().key_down.push_back(std::move(fn));
}

void Window::root_action(std::string name, bool capture, ActionListener fn) {
  s_->next_->keys.nodes.front().actions.emplace_back(std::move(name), capture, std::move(fn));
}

std::shared_ptr<const DispatchTree> Window::dispatch_tree() const {
  // Shares ownership of the whole frame while pointing at its key tree. While the caller holds it,
  // `draw` takes new storage instead of clearing this one.
  return std::shared_ptr<const DispatchTree>(s_->rendered_, &s_->rendered_->keys);
}

std::vector<int> Window::focus_path() const { return s_->rendered_->keys.focus_path(s_->focused_); }

std::vector<KeyContext> Window::context_path() const {
  return s_->rendered_->keys.context_path(focus_path());
}

std::optional<FocusHandle> Window::focused_handle() const { return s_->rendered_->keys.handle(s_->focused_); }

std::vector<FocusHandle> Window::tab_stops_within(const FocusHandle& container) const {
  return s_->rendered_->keys.tab_stops_within(container);
}

bool Window::contains_focused(std::uint64_t id) const {
  if (!s_->focused_) return false;
  return s_->rendered_->keys.path_contains(focus_path(), id);
}

void Window::focus(const FocusHandle& h) {
  // An empty handle or the focus already held changes nothing, and no listener runs.
  if (!h || s_->focused_ == h.id()) return;
  App::UpdateScope scope(s_->app_);
  auto old = s_->focused_;
  s_->focused_ = h.id();
  s_->keys_.focus_moved();
  // A plain focus change scrolls nothing into view. `focus_next` and `focus_prev` set the flag
  // again after this call.
  s_->reveal_focus_ = false;
  if (old)
    for (auto& l : s_->focus_lost_)
      if (l.focus == *old) defer(l.fn);
  refresh();
}

void Window::blur() {
  if (!s_->focused_) return;
  auto old = *s_->focused_;
  s_->focused_.reset();
  s_->keys_.focus_moved();
  App::UpdateScope scope(s_->app_);
  for (auto& l : s_->focus_lost_)
    if (l.focus == old) defer(l.fn);
  refresh();
}

Subscription Window::on_focus_lost(const FocusHandle& h, std::function<void(Window&, App&)> fn) {
  auto key = s_->next_focus_lost_++;
  s_->focus_lost_.push_back({key, h.id(), std::move(fn)});
  std::weak_ptr<bool> alive = s_->alive_;
  return Subscription([this, key, alive] {
    // The subscription may be dropped after the window's state has gone, and then there is no list
    // to erase from.
    if (alive.lock()) std::erase_if(s_->focus_lost_, [&](auto& l) { return l.key == key; });
  });
}

void Window::focus_next() {
  s_->keyboard_input_ = true;
  auto stops = s_->rendered_->keys.tab_stops;
  if (stops.empty()) return;
  // Stable, so stops with the same tab index keep the order in which the frame recorded them.
  std::stable_sort(stops.begin(), stops.end(),
                   [](auto& a, auto& b) { return a.second.get_tab_index() < b.second.get_tab_index(); });
  // Used when the focus is on no stop: Tab then goes to the first. With three stops and the focus
  // on the last, (2 + 1) % 3 gives 0.
  std::size_t next = 0;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (s_->focused_ == stops[i].first) next = (i + 1) % stops.size();
  focus(stops[next].second);
  // Set after `focus`, which clears it.
  s_->reveal_focus_ = true;
}

void Window::focus_prev() {
  s_->keyboard_input_ = true;
  auto stops = s_->rendered_->keys.tab_stops;
  if (stops.empty()) return;
  std::stable_sort(stops.begin(), stops.end(),
                   [](auto& a, auto& b) { return a.second.get_tab_index() < b.second.get_tab_index(); });
  std::size_t prev = stops.size() - 1;
  // Adding the size before taking one off keeps the unsigned value from wrapping: at index 0 of
  // three stops, (0 + 3 - 1) % 3 gives 2, the last.
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (s_->focused_ == stops[i].first) prev = (i + stops.size() - 1) % stops.size();
  focus(stops[prev].second);
  s_->reveal_focus_ = true;
}

bool Window::dispatch_action(const Action& action) { return s_->keys_.dispatch_action(action, *this); }

bool Window::dispatch_key_down(const KeyDownEvent& e) {
  App::UpdateScope scope(s_->app_);
  if (!std::exchange(s_->keyboard_input_, true) && s_->focused_) refresh();
  return s_->keys_.key_down(e, *this);
}

void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  // Only the focused element's handler is registered, so any element may call this while painting
  // without taking the input from another.
  if (!focus.is_focused(*this)) return;
  s_->next_->keys.input_handler = std::move(handler);
  s_->next_->keys.input_focus = focus.id();
}

// Painting.

void Window::paint(Primitive p) { s_->target().push(std::move(p)); }
void Window::paint_quad(const QuadPrim& q) { s_->target().push_quad(q); }

void Window::push_content_mask(Bounds b, Corners radii) {
  // The mask is kept in every phase, since prepaint cuts hitboxes with it. The clip goes into the
  // scene only while painting.
  s_->masks_.push_back(b.intersect(content_mask()));
  if (s_->painting_) s_->target().push(PushClip{b, radii});
}

void Window::pop_content_mask() {
  s_->masks_.pop_back();
  if (s_->painting_) s_->target().push(PopClip{});
}

void Window::push_opacity(float o, bool kept) {
  // Counts open groups, so that hover parts painted inside one are marked and
  // `repaint_hover_fills` does not judge them by colour alone.
  ++s_->opacity_groups_;
  s_->target().push(PushOpacity{o, kept});
}
void Window::pop_opacity() {
  --s_->opacity_groups_;
  s_->target().push(PopOpacity{});
}

void Window::paint_image(Bounds bounds, std::shared_ptr<RenderImage> image, std::optional<Bounds> clip,
                         Corners radii) {
  if (!image) return;
  // The window holds on to the image past this frame, until `drop_image` is called for it.
  s_->images_.insert(image);
  s_->target().push(ImagePrim{std::move(image), bounds, clip, radii});
}

void Window::drop_image(const std::shared_ptr<RenderImage>& image) { s_->images_.erase(image); }

std::shared_ptr<RenderImage> Window::svg_image(Bounds bounds, const std::string& path, Hsla color) {
  // Rendered at the size in device pixels, so the icon is sharp at any scale. A size that rounds
  // to zero gives no image.
  const int w = static_cast<int>(std::lround(bounds.size.width * s_->scale_));
  const int h = static_cast<int>(std::lround(bounds.size.height * s_->scale_));
  if (w <= 0 || h <= 0 || !s_->app_.asset_source()) return nullptr;
  Rgba c = color.to_rgba();
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  // The colour is packed to 8 bits per channel, so tints that round to the same bytes share one
  // rendering. Opaque red packs to 0xFF0000FF.
  State::SvgKey key{path, w, h, byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a)};
  std::shared_ptr<RenderImage> image;
  if (auto it = s_->svg_cache_.find(key); it != s_->svg_cache_.end()) image = it->second;
  if (!image) {
    auto bytes = s_->app_.asset_source()->load(path);
    if (bytes.empty()) return nullptr;
    // `fromRawData` does not copy, so `bytes` has to live as long as the renderer uses the array.
    QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size())));
    if (!renderer.isValid()) return nullptr;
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
  // Between draws (a hover fade's frames) the tints pass without being kept.
  if (s_->drawing_) s_->svg_cache_next_[key] = image;
  return image;
}

void Window::paint_svg(Bounds bounds, const std::string& path, Hsla color) {
  auto image = svg_image(bounds, path, color);
  if (!image) return;
  s_->target().push(ImagePrim{image, bounds, std::nullopt, {}});
}

// Accessibility.

void Window::push_accessibility(AccessibilityNode node) {
  // A node wholly outside the mask stays in the tree but is marked as out of sight.
  node.clipped = !node.bounds.intersects(content_mask());
  if (!s_->control_names_.empty() && !s_->control_names_.back().second) {
    auto& p = node.props;
    switch (p.role) {
      case Role::Button:
      case Role::Switch:
      case Role::CheckBox:
      case Role::RadioGroup:
      case Role::Slider:
      case Role::TextInput:
        s_->control_names_.back().second = true;
        // For the name "Bluetooth" over a button labelled "Turn On", the button ends with the
        // label "Bluetooth" and "Turn On" as both description and value, where those were empty.
        // The description is copied first because the next step moves the label away.
        if (p.label != s_->control_names_.back().first) {
          // A button's own text ("Turn On") is still read, after its name.
          if (p.role == Role::Button && p.description.empty()) p.description = p.label;
          if (p.value.empty()) p.value = std::move(p.label);
          p.label = s_->control_names_.back().first;
        }
        break;
      default: break;
    }
  }
  s_->next_->accessibility.push(std::move(node), current_global_id());
}

void Window::accessible_text(const std::string& text, Bounds bounds) {
  if (text.empty()) return;
  AccessibilityTree& tree = s_->next_->accessibility;
  // A control's texts are its name, or its value when it is named already;
  // elsewhere a text is a node of its own.
  if (AccessibilityNode* owner = tree.open_node()) {
    auto& p = owner->props;
    auto join = [&](std::string& into) {
      // Text that is already part of the target is not added twice.
      if (into.find(text) != std::string::npos) return;
      if (!into.empty()) into += ' ';
      into += text;
    };
    switch (p.role) {
      // These roles take nothing from the text painted inside them, and no separate node is made
      // for it.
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
        // The first text becomes the name and later ones join the value: "Wi-Fi", "On" and
        // "Strong" give the label "Wi-Fi" and the value "On Strong".
        if (p.label.empty()) {
          join(p.label);
        } else if (p.label.find(text) == std::string::npos) {
          join(p.value);
        }
        return;
      default: break;
    }
  }
  // Pushed and popped at once, so the node is a leaf and later nodes do not land inside it.
  push_accessibility(AccessibilityNode{AccessibilityProps{.role = Role::Text, .label = text}, bounds});
  tree.pop();
}

void Window::pop_accessibility() { s_->next_->accessibility.pop(); }

// Services.

void Window::prompt(PromptRequest request, std::function<void(int)> answer) {
  std::weak_ptr<bool> alive = s_->alive_;
  // The answer function has to recognise itself, but its address is known only once it exists. The
  // shared cell is captured empty and filled just below.
  auto self = std::make_shared<const void*>(nullptr);
  auto fn =
      std::make_shared<std::function<void(int)>>([this, alive, self, answer = std::move(answer)](int i) {
        if (!alive.lock()) return;
        // A prompt replaced by a newer one answers without ending that one.
        if (!s_->prompt_ || s_->prompt_->handle.key() != *self) {
          if (answer) answer(i);
          return;
        }
        // The focus goes back to where it was before the prompt.
        auto previous = s_->prompt_->previous_focus;
        // Cleared before the answer is given, so the answer may open a new prompt without it being
        // wiped here.
        s_->prompt_.reset();
        if (previous)
          focus(*previous);
        else
          blur();
        refresh();
        if (answer) answer(i);
      });
  *self = fn.get();
  // When one prompt replaces another, the older one's saved focus is passed on, so the focus
  // returns to where it was before the first of them.
  std::optional<FocusHandle> previous = s_->prompt_ ? s_->prompt_->previous_focus : focused_handle();
  s_->prompt_ = State::Prompt{std::move(request), PromptHandle(fn), previous};
  refresh();
}

void Window::set_title(const std::string& title) {
  if (s_->platform_) s_->platform_->set_title(title);
}

void Window::activate() {
  if (s_->platform_) s_->platform_->activate();
}

// An empty handle is never focused, so callers need not test for one first.
bool FocusHandle::is_focused(const Window& w) const { return state_ && w.is_focused(state_->id); }
bool FocusHandle::contains_focused(const Window& w) const { return state_ && w.contains_focused(state_->id); }
void FocusHandle::focus(Window& w) const { w.focus(*this); }

}  // namespace tavrin::framework
