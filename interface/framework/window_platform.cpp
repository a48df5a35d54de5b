// What a window learns from the platform and offers of it: its active flag,
// visibility and display notices, window facts and controls, the held
// modifiers and key releases.
#include <algorithm>

#include "interface/framework/platform_window.h"
#include "interface/framework/window.h"
#include "interface/framework/window_state.h"

namespace tavrin::framework {

// Adds fn under a fresh key and returns a Subscription whose callback erases that key, so removing
// one listener leaves the others in place. `to` is held by reference and lives in the window's
// State; the weak alive_ is checked first because a Subscription may outlast the window, and
// touching `to` then would read freed memory.
template <class F>
Subscription Window::listen(Listeners<F>& to, F fn) {
  auto key = to.next++;
  to.list.emplace_back(key, std::move(fn));
  std::weak_ptr<bool> alive = s_->alive_;
  return Subscription([&to, alive, key] {
    if (auto a = alive.lock(); a && *a) std::erase_if(to.list, [&](auto& l) { return l.first == key; });
  });
}

Subscription Window::on_active_changed(std::function<void(bool, Window&, App&)> fn) {
  return listen(s_->active_listeners_, std::move(fn));
}
Subscription Window::on_visibility_changed(std::function<void(bool, Window&, App&)> fn) {
  return listen(s_->visibility_listeners_, std::move(fn));
}
Subscription Window::on_display_changed(std::function<void(Window&, App&)> fn) {
  return listen(s_->display_listeners_, std::move(fn));
}
Subscription Window::on_resized(std::function<void(Window&, App&)> fn) {
  return listen(s_->resize_listeners_, std::move(fn));
}

// The flag is stored before the listeners run, so a listener that calls this again with the same
// value returns at once instead of starting another round.
void Window::set_active(bool active) {
  if (active == s_->active_) return;
  s_->active_ = active;
  App::UpdateScope scope(s_->app_);
  // Walking a copy lets listeners subscribe or unsubscribe meanwhile: one added now first hears
  // the next change, and one removed now by an earlier listener is still called this once.
  auto copy = s_->active_listeners_.list;
  for (auto& [key, fn] : copy) fn(active, *this, s_->app_);
  refresh();
}

void Window::set_visible(bool visible) {
  if (visible == s_->visible_) return;
  s_->visible_ = visible;
  App::UpdateScope scope(s_->app_);
  auto copy = s_->visibility_listeners_.list;
  for (auto& [key, fn] : copy) fn(visible, *this, s_->app_);
  // What is drawn may depend on it (animations run only while shown).
  refresh();
}

// Unlike the setters above it has no old value to compare with, so each call runs the listeners
// and redraws.
void Window::notify_display_changed() {
  App::UpdateScope scope(s_->app_);
  auto copy = s_->display_listeners_.list;
  for (auto& [key, fn] : copy) fn(*this, s_->app_);
  refresh();
}

void Window::set_decorations(DecorationMode mode) {
  if (s_->server_decorations_ == (mode == DecorationMode::Server)) return;
  s_->server_decorations_ = mode == DecorationMode::Server;
  refresh();
}

WindowFacts Window::facts() const {
  WindowFacts f;
  f.decorations = s_->server_decorations_ ? DecorationMode::Server : DecorationMode::Client;
  f.resizable = s_->resizable_;
  f.minimizable = s_->minimizable_;
  // Without a platform window these facts keep the defaults of WindowFacts.
  if (s_->platform_) {
    f.maximized = s_->platform_->is_zoomed();
    f.fullscreen = s_->platform_->is_fullscreen();
    f.minimized = s_->platform_->is_minimized();
    f.has_window_menu = s_->platform_->has_window_menu();
    f.can_maximize = !s_->platform_->is_layer_surface();
    f.can_minimize = s_->platform_->can_minimize();
  }
  // A maximised or full-screen window lies against the screen on every side.
  if (f.maximized || f.fullscreen) f.tiling = {true, true, true, true};
  return f;
}

void Window::show_window_menu(Point at) {
  if (s_->platform_) s_->platform_->show_window_menu(at);
}

// Goes into the frame being built, so hit testing sees it once that frame is swapped in. The area
// is cut to the content mask, so a clipped part does not answer.
void Window::insert_window_control_area(WindowControlArea area, Bounds bounds) {
  s_->next_->control_areas.emplace_back(area, bounds.intersect(content_mask()));
}

// Searches the shown frame from the last inserted area back: with A inserted and then B over it, a
// point in both gives B.
std::optional<WindowControlArea> Window::window_control_area_at(Point p) const {
  const auto& areas = s_->rendered_->control_areas;
  for (auto it = areas.rbegin(); it != areas.rend(); ++it)
    if (it->second.contains(p)) return it->first;
  return std::nullopt;
}

bool Window::show_character_palette() { return s_->platform_ && s_->platform_->show_character_palette(); }

void Window::dispatch_key_up(const KeyUpEvent& e) { s_->keys_.key_up(e, *this); }

// Interceptors run before the frame's own listeners; a repeated report of the same modifiers
// reaches neither.
void Window::dispatch_modifiers(Modifiers modifiers) {
  if (modifiers == s_->modifiers_) return;
  s_->modifiers_ = modifiers;
  App::UpdateScope scope(s_->app_);
  Keystroke held;
  held.modifiers = modifiers;
  s_->app_.run_interceptors({InterceptedKey::Kind::ModifiersChanged, held, false}, *this);
  // Listeners may redraw the window: the frame stays while they run.
  const std::shared_ptr<const Frame> frame = s_->rendered_;
  for (const auto& fn : frame->modifiers_changed) fn(ModifiersChangedEvent{modifiers}, *this, s_->app_);
}

Window* App::window(std::uint64_t id) const {
  for (auto& w : windows_)
    if (w->id() == id) return w.get();
  return nullptr;
}

// Turns the fallback off, so an open error reaches the caller with the platform's text. The window
// joins windows_ only after that check; on an error the unique_ptr destroys it.
std::expected<Window*, OpenWindowError> App::try_open_window(WindowOptions options,
                                                             std::function<AnyElement(Window&, App&)> root) {
  options.layer_shell_fallback = false;
  auto w = std::make_unique<Window>(*this, options, std::move(root));
  if (w->platform())
    if (auto error = w->platform()->open_error())
      return std::unexpected(OpenWindowError{OpenWindowError::Kind::NoLayerShell, *error});
  windows_.push_back(std::move(w));
  // Points at the Window itself, not at the vector's slot, so it stays valid when windows_ grows.
  return windows_.back().get();
}

}  // namespace tavrin::framework
