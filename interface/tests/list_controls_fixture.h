#pragma once
// Looks at what a list view drew: its texts, elements found by their own
// id wherever they sit, pixels at logical points; and input through the
// window's dispatch.

#include <QColor>
#include <QImage>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/window.h"

namespace tavrin::testing {

inline std::vector<std::string> scene_texts(const framework::Window& w) {
  std::vector<std::string> out;
  for (const auto& p : w.scene().primitives())
    if (auto* t = std::get_if<framework::TextPrim>(&p)) out.push_back(t->text->text());
  return out;
}
inline bool shows_text(const framework::Window& w, const std::string& s) {
  for (const auto& t : scene_texts(w))
    if (t == s) return true;
  return false;
}
inline std::optional<framework::Bounds> find_bounds(const framework::Window& w,
                                                    const framework::ElementId& id) {
  auto global = w.global_id_for(id);
  if (!global) return std::nullopt;
  return w.bounds_of_global(*global);
}
inline void press(framework::Window& w, framework::Point p,
                  framework::MouseButton button = framework::MouseButton::Left) {
  w.dispatch_mouse_move({p, std::nullopt, {}});
  w.draw();
  w.dispatch_mouse_down({button, p, {}, 1});
  w.draw();
  w.dispatch_mouse_up({button, p, {}, 1});
  w.draw();
}
// Clicks the centre of the element with that id; false when none was drawn.
inline bool click_id(framework::Window& w, const framework::ElementId& id) {
  auto b = find_bounds(w, id);
  if (!b) return false;
  press(w, b->center());
  return true;
}
// The colour at a logical point of the last frame.
inline QColor pixel_at(const framework::Window& w, framework::Point p) {
  QImage image = w.render_to_image()->image();
  const float s = w.scale_factor();
  return image.pixelColor(static_cast<int>(p.x * s), static_cast<int>(p.y * s));
}
// Draws until nothing asks for another frame (deferred callbacks included).
inline void settle(framework::App& app, framework::Window& w, int frames = 50) {
  for (int i = 0; i < frames; ++i) {
    app.run_until_idle();
    if (!w.needs_draw()) return;
    w.draw();
  }
}

}  // namespace tavrin::testing
