#pragma once

// Tweens: a value moving between two ends along an easing curve.

#include <chrono>
#include <cstdint>

namespace tavrin::ui::tween {

enum class EasingKind : std::uint8_t { Linear, EaseInOut, EaseOut, Spring };

struct Easing {
  EasingKind kind = EasingKind::Linear;
  double response = 0;  // seconds; only for Spring

  static Easing linear() { return {EasingKind::Linear, 0}; }
  static Easing ease_in_out() { return {EasingKind::EaseInOut, 0}; }
  static Easing ease_out() { return {EasingKind::EaseOut, 0}; }
  static Easing spring(double response) { return {EasingKind::Spring, response}; }
};

// A value moving from `from` to `to` over `duration` seconds along `easing`.
struct Tween {
  Easing easing;
  std::chrono::steady_clock::time_point started;
  double from = 0;
  double to = 0;
  double duration = 0;

  double value(std::chrono::steady_clock::time_point now) const;
};

}  // namespace tavrin::ui::tween
