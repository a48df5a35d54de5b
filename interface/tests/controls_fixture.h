#pragma once

// Drives toolkit controls in an offscreen window: the theme, pointer and
// keys through the window's dispatch, and the injected clock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interface/theme/theme.h"
#include "testing/interface_harness.h"

namespace tavrin::testing {

// The path of an element drawn at the window's root under these string ids.
inline std::string id_path(std::initializer_list<framework::ElementId> ids) {
  std::string out = "root";
  for (const auto& id : ids) {
    out += '/';
    out += id.key();
  }
  return out;
}

struct ControlsHarness {
  InterfaceHarness h;
  framework::Window* w = nullptr;

  explicit ControlsHarness(bool dark = false) { h.app->set_global(theme::Theme::for_appearance(dark)); }
  framework::App& app() { return *h.app; }

  framework::Window& open(framework::Size size,
                          std::function<framework::AnyElement(framework::Window&, framework::App&)> root) {
    w = &h.open(size, std::move(root));
    return *w;
  }
  void frame() { w->draw(); }
  // Moves the clock on and draws what that changed.
  void advance(double seconds) {
    h.app->advance_clock(
        std::chrono::duration_cast<framework::Duration>(std::chrono::duration<double>(seconds)));
    frame();
  }
  framework::Bounds bounds(std::initializer_list<framework::ElementId> ids) const {
    auto b = w->bounds_of(id_path(ids));
    EXPECT_TRUE(b) << id_path(ids);
    return b.value_or(framework::Bounds{});
  }
  // The bounds of the element with this id wherever it is drawn.
  std::optional<framework::Bounds> find(const framework::ElementId& id) const {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  framework::Bounds of(const framework::ElementId& id) const {
    auto b = find(id);
    EXPECT_TRUE(b) << id.key();
    return b.value_or(framework::Bounds{});
  }
  framework::Point centre(std::initializer_list<framework::ElementId> ids) const {
    return bounds(ids).center();
  }
  void move(framework::Point p) {
    w->dispatch_mouse_move({p, std::nullopt, {}});
    frame();
  }
  void down(framework::Point p, framework::MouseButton b = framework::MouseButton::Left) {
    w->dispatch_mouse_down({b, p, {}, 1});
    frame();
  }
  void up(framework::Point p, framework::MouseButton b = framework::MouseButton::Left) {
    w->dispatch_mouse_up({b, p, {}, 1});
    frame();
  }
  void click(framework::Point p) {
    move(p);
    down(p);
    up(p);
  }
  void tab() {
    w->focus_next();
    frame();
  }
  QImage image() { return h.image(*w); }
};

}  // namespace tavrin::testing
