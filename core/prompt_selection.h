#pragma once
// Prompt choice rules.

#include <string>

#include "core/models.h"

namespace tavrin_core::prompt_selection {

// A featured built-in prompt offered by the onboarding practice.
struct OnboardingPromptChoice {
  models::PromptOption option;
  std::string sample;

  bool operator==(const OnboardingPromptChoice&) const = default;
};

}  // namespace tavrin_core::prompt_selection
