#pragma once

// Element animations: a duration with an easing curve, or a damped spring,
// and the progress either gives after some time.

#include <chrono>
#include <functional>
#include <optional>

namespace tavrin::framework {

// A damped spring from 0 to 1.
struct Spring {
  float stiffness = 170;
  float damping = 26;
  float mass = 1;
  // The displacement from 1 at time t seconds (starting at rest at 0).
  float position(float t) const;
  bool settled(float t) const;
};

// An element animation: a duration with an easing, or a spring that ends when it settles.
struct Animation {
  std::chrono::duration<double> duration{0.2};
  std::function<float(float)> easing = [](float t) { return t; };
  std::optional<Spring> spring;
  bool repeat = false;

  static Animation with_duration(std::chrono::duration<double> d,
                                 std::function<float(float)> easing = nullptr) {
    Animation a;
    a.duration = d;
    if (easing) a.easing = std::move(easing);
    return a;
  }
  static Animation with_spring(Spring s) {
    Animation a;
    a.spring = s;
    return a;
  }
  // Progress 0..1 after `elapsed` seconds and whether it has ended.
  std::pair<float, bool> progress(double elapsed) const;
};

}  // namespace tavrin::framework
