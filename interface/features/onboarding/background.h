#pragma once
// The onboarding's full-window background: a diagonal gradient from the
// background colour to the surface colour with two soft accent glows.

#include "interface/framework/element.h"

namespace tavrin::features::onboarding::background {

// The gradient's stops along the 135-degree axis of a W x H box.
struct GradientStops {
  float first = 0, second = 1;
};
GradientStops gradient_stops(float width, float height);

struct OnboardingBackground {
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::onboarding::background
