#pragma once
// The short light that runs around a permission card when it turns granted.

#include <chrono>
#include <optional>

#include "interface/framework/element.h"

namespace tavrin::features::onboarding::completion_pulse {

inline constexpr double kPulseLength = 0.28;

// Kept per card: when its last pulse began and whether it was granted at
// the previous render.
struct GrantPulse {
  std::optional<std::chrono::steady_clock::time_point> started;
  bool was_granted = false;

  // Records this render's state; the pulse's progress 0..1 while it runs.
  std::optional<float> update(bool granted, std::chrono::steady_clock::time_point now);
};

struct CompletionPulse {
  framework::Hsla color;
  float progress = 0;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::onboarding::completion_pulse
