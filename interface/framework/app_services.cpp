// The application-wide switches and hooks: keystroke interception, reduced
// motion, re-opening and the background executor.
#include <QThreadPool>

#include "interface/framework/app.h"
#include "interface/framework/window.h"

namespace tavrin::framework {

bool is_modifier_key(std::string_view key) {
  return key == "control" || key == "alt" || key == "shift" || key == "super";
}

// Shift is left out of the test, so Shift+Enter still counts as a press while Ctrl+Enter does not.
bool presses_focused(const Keystroke& k) {
  const Modifiers m = k.modifiers;
  return (k.key == "enter" || k.key == "space") && !m.control && !m.alt && !m.platform && !m.function;
}

// Shift alone decides between the two keys: F10 needs it, and the menu key must come without it.
bool opens_context_menu(const Keystroke& k) {
  const Modifiers m = k.modifiers;
  if (m.control || m.alt || m.platform || m.function) return false;
  return (k.key == "f10" && m.shift) || (k.key == "menu" && !m.shift);
}

Subscription App::intercept_keystrokes(std::function<void(const InterceptedKey&, Window&, App&)> fn) {
  auto key = next_listener_key_++;
  interceptors_.push_back({key, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, key] {
    // The weak token lets the Subscription outlive the App: once the token is gone or false, the
    // list is not touched.
    if (auto a = alive.lock(); a && *a) std::erase_if(interceptors_, [&](auto& i) { return i.key == key; });
  });
}

bool App::run_interceptors(const InterceptedKey& key, Window& window) {
  if (interceptors_.empty()) return false;
  // An interceptor may remove itself or install another.
  auto copy = interceptors_;
  for (auto& i : copy) {
    // Propagation is switched back on before each interceptor, so the check below reflects this
    // interceptor's own call and not an earlier stop.
    window.start_propagation();
    i.fn(key, window, *this);
    if (!window.propagating()) return true;
  }
  return false;
}

void App::set_reduced_motion(bool on) {
  // Setting the same value again returns here, so observers and the redraw run only on a real
  // change. The flag is stored first, so an observer reading reduced_motion() gets the new value.
  if (on == reduced_motion_) return;
  reduced_motion_ = on;
  auto copy = motion_observers_;
  for (auto& [key, fn] : copy) fn(on, *this);
  refresh_all_windows();
}

Subscription App::observe_reduced_motion(std::function<void(bool, App&)> fn) {
  auto key = next_listener_key_++;
  motion_observers_.emplace_back(key, std::move(fn));
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, key] {
    if (auto a = alive.lock(); a && *a)
      std::erase_if(motion_observers_, [&](auto& o) { return o.first == key; });
  });
}

void App::run_in_background(std::function<void()> job) {
  // The pool is made with the first job, so an application that never uses it makes none.
  if (!background_) {
    background_ = std::make_unique<QThreadPool>();
    background_->setObjectName("tavrin-background");
  }
  ++background_jobs_;
  background_->start(std::move(job));
}

bool App::reopen() {
  if (!reopen_) return false;
  UpdateScope scope(*this);
  // The hook runs from a copy, so it may install another through on_reopen() while it runs.
  // Effects it queues are flushed when the outermost update scope ends.
  auto fn = reopen_;
  fn(*this);
  return true;
}

}  // namespace tavrin::framework
