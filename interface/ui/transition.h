#pragma once

// Transitions: a value from 0 to 1 that follows an element's flag over
// time, kept as element state.

#include <string>

#include "interface/framework/element_id.h"
#include "interface/framework/entity.h"
#include "interface/ui/tween.h"

namespace tavrin::framework {
class App;
class Window;
}  // namespace tavrin::framework

namespace tavrin::ui {

// A value between 0 and 1 that follows a flag of an element from frame to
// frame, kept as element state under its key.
class Transition {
 public:
  // Created at rest at the initial state on first use under the key.
  static Transition keyed(const framework::ElementId& key, framework::Window& window, framework::App& app,
                          bool initial);
  // The same at rest at any value.
  static Transition keyed_at(const framework::ElementId& key, framework::Window& window, framework::App& app,
                             double initial);
  static Transition keyed(const framework::ElementId& key, const std::string& part, framework::Window& window,
                          framework::App& app, bool initial);

  // Towards 1 (true) or 0 (false) along `easing` over `duration` seconds,
  // from wherever the value is when the target flips.
  float ease(bool target, tween::Easing easing, framework::Window& window, framework::App& app,
             double duration) const;
  // The same with a critically damped spring of `response` seconds, lasting twice that.
  float spring(bool target, framework::Window& window, framework::App& app, double response) const;
  // The shared step for any target value (a fraction along a row, say);
  // with `rest_within`, the motion ends once it is that close to the target.
  float animate(double target, tween::Easing easing, framework::Window& window, framework::App& app,
                double duration, double rest_within = 0) const;

  explicit Transition(framework::Entity<tween::Tween> t) : tween_(std::move(t)) {}
  // A new tween at rest at the initial state, for state that keeps its own.
  static framework::Entity<tween::Tween> at_rest(framework::App& app, double initial);
  const framework::Entity<tween::Tween>& tween() const { return tween_; }

 private:
  framework::Entity<tween::Tween> tween_;
};

// The response of a critically damped spring of stiffness k and mass m:
// its undamped period 2 pi / sqrt(k / m).
// The key of a part of an element: the element's id with a name.
framework::ElementId part_key(const framework::ElementId& id, const std::string& part);

double spring_response(double stiffness, double mass);
// How close the switch's and the segmented control's springs come to rest.
inline constexpr double kSpringRest = 0.001;

}  // namespace tavrin::ui
