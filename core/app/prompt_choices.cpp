/*
 * Narrows the onboarding prompt choices to those whose id, ignoring ASCII case, occurs among the
 * given options. The choices keep their order, and an empty list of options gives an empty result.
 */
#include "core/app/prompt_choices.h"

#include <algorithm>

#include "core/support/unicode.h"

namespace tavrin_core::app {

std::vector<prompt_selection::OnboardingPromptChoice> featured_choices(
    std::span<const models::PromptOption> options) {
  std::vector<prompt_selection::OnboardingPromptChoice> choices;
  for (auto& choice : prompt_selection::onboarding_prompt_choices(options)) {
    bool offered = std::ranges::any_of(options, [&](const models::PromptOption& option) {
      return support::unicode::equals_ignoring_ascii_case(option.id, choice.option.id);
    });
    if (offered) choices.push_back(std::move(choice));
  }
  return choices;
}

}  // namespace tavrin_core::app
