/*
 * Computes the next list of disabled guidance rules; erasing before appending means that switching
 * a rule off twice leaves one entry, now last.
 */
#include "interface/features/settings/choices.h"

namespace tavrin::features::settings::choices {

std::vector<PromptGuidanceRule> disabled_rules_after_toggle(const std::vector<PromptGuidanceRule>& disabled,
                                                            PromptGuidanceRule rule, bool now_on) {
  std::vector<PromptGuidanceRule> result = disabled;
  std::erase(result, rule);
  if (!now_on) result.push_back(rule);
  return result;
}

}  // namespace tavrin::features::settings::choices
