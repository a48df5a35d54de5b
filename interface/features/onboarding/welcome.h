#pragma once
// The five values of the welcome intro as functions of its time.

#include <optional>

namespace tavrin::features::onboarding::welcome {

struct IntroFrame {
  float glow = 1, title = 1, subtitle = 1, panel = 1, hint = 1;

  // Every value 1 without a time (the intro is over or skipped).
  static IntroFrame at(std::optional<float> elapsed);
  friend bool operator==(const IntroFrame&, const IntroFrame&) = default;
};

// How long the intro asks for frames.
inline constexpr double kIntroLength = 2.2;

}  // namespace tavrin::features::onboarding::welcome
