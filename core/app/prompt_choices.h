#pragma once
// The onboarding's practice prompts as the snapshot offers them.

#include <span>
#include <vector>

#include "core/models.h"
#include "core/prompt_selection.h"

namespace tavrin_core::app {

// The featured practice prompts that are among the options, in their order.
std::vector<prompt_selection::OnboardingPromptChoice> featured_choices(
    std::span<const models::PromptOption> options);

}  // namespace tavrin_core::app
