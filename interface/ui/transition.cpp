/*
 * Keeps a tween per element key in the window's element state and moves it on as frames are drawn.
 * The keyed functions find or create the tween and return a light handle to it. animate() then
 * retargets it if needed, returns its value for this moment and asks for another frame only while
 * it is moving, so it has to be called on each frame that shows the value.
 */
#include "interface/ui/transition.h"

#include <cmath>
#include <numbers>

#include "interface/framework/window.h"

namespace tavrin::ui {

namespace {

struct TransitionSlot {
  framework::Entity<tween::Tween> tween;
};

}  // namespace

Transition Transition::keyed(const framework::ElementId& key, framework::Window& window, framework::App& app,
                             bool initial) {
  return keyed_at(key, window, app, initial ? 1.0 : 0.0);
}

Transition Transition::keyed_at(const framework::ElementId& key, framework::Window& window,
                                framework::App& app, double initial) {
  // The initial value matters only when the slot is created; later calls under the key get the
  // tween as it stands.
  auto slot =
      window.element_state<TransitionSlot>(key, [&] { return TransitionSlot{at_rest(app, initial)}; });
  window.note_rendered(slot->tween.id());
  return Transition(slot->tween);
}

Transition Transition::keyed(const framework::ElementId& key, const std::string& part,
                             framework::Window& window, framework::App& app, bool initial) {
  return keyed(part_key(key, part), window, app, initial);
}

framework::Entity<tween::Tween> Transition::at_rest(framework::App& app, double v) {
  return app.new_entity<tween::Tween>(tween::Tween{tween::Easing::linear(), app.now(), v, v, 0});
}

framework::ElementId part_key(const framework::ElementId& id, const std::string& part) {
  return framework::ElementId(id.key() + "|" + part);
}

float Transition::animate(double target, tween::Easing easing, framework::Window& window, framework::App& app,
                          double duration, double rest_within) const {
  const auto now = app.now();
  const tween::Tween& t = tween_.read(app);
  // Compares with the tween's end, not its present value, so repeating the same target leaves a
  // running motion alone.
  if (t.to != target) {
    // Retargeting is this frame's own drawing: no notification needed.
    tween_.update(app, [&](tween::Tween& tw, auto&) {
      // The old tween is read before it is replaced, so the value does not jump. A linear 0 to 1
      // over 0.2 s that flips after 0.05 s starts back from 0.25 and takes the full duration
      // again.
      tw = tween::Tween{easing, now, tw.value(now), target, duration};
    });
  }
  const tween::Tween& cur = tween_.read(app);
  const double value = cur.value(now);
  if (cur.duration <= std::chrono::duration<double>(now - cur.started).count())
    return static_cast<float>(value);
  // With the default of 0 this is never true, and the motion runs for its whole duration.
  if (std::abs(value - cur.to) < rest_within) {
    // Close enough: at rest at the target from now on.
    tween_.update(app, [&](tween::Tween& tw, auto&) {
      tw = tween::Tween{tween::Easing::linear(), now, tw.to, tw.to, 0};
    });
    return static_cast<float>(target);
  }
  window.request_animation_frame();
  return static_cast<float>(value);
}

float Transition::ease(bool target, tween::Easing easing, framework::Window& window, framework::App& app,
                       double duration) const {
  return animate(target ? 1.0 : 0.0, easing, window, app, duration);
}

float Transition::spring(bool target, framework::Window& window, framework::App& app, double response) const {
  // After two responses the spring is within about 0.00005 of its target, so ending it there does
  // not show.
  return animate(target ? 1.0 : 0.0, tween::Easing::spring(response), window, app, 2 * response);
}

double spring_response(double stiffness, double mass) {
  return 2 * std::numbers::pi / std::sqrt(stiffness / mass);
}

}  // namespace tavrin::ui
