#pragma once
// Choices the settings pages compute from the stored settings, pure.

#include <vector>

#include "core/settings/settings.h"

namespace tavrin::features::settings::choices {

using tavrin_core::settings::PromptGuidanceRule;

// The disabled rules once `rule` is switched on (every occurrence removed)
// or off (removed, then added once at the end).
std::vector<PromptGuidanceRule> disabled_rules_after_toggle(const std::vector<PromptGuidanceRule>& disabled,
                                                            PromptGuidanceRule rule, bool now_on);

}  // namespace tavrin::features::settings::choices
