#pragma once
// One dot per onboarding step; the shown step's dot is larger and filled
// with the accent.

#include "interface/features/onboarding/flow.h"
#include "interface/framework/element.h"

namespace tavrin::features::onboarding::progress_dots {

struct ProgressDots {
  OnboardingStep step = OnboardingStep::Welcome;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::onboarding::progress_dots
