#pragma once
// The built-in prompts every new store starts with, and the three of them that
// the onboarding practice features with a sentence to dictate.

#include <array>
#include <string_view>

#include "core/models.h"

namespace tavrin_core::default_prompts {

struct DefaultPrompt {
  std::string_view id;  // upper-case UUID; the stored prompt gets exactly this id
  std::string_view name;
  std::string_view instructions;
  std::string_view prompt;
  models::PromptReasoning reasoning;
  bool onlyWhenAsked = false;
};

struct FeaturedPrompt {
  std::string_view prompt_id;  // the id of a built-in prompt
  std::string_view sample;     // ends with "…"
};

// In the order the store inserts them.
extern const std::array<DefaultPrompt, 9> DEFAULT_PROMPTS;
// In the order the onboarding offers them.
extern const std::array<FeaturedPrompt, 3> FEATURED_PROMPTS;

}  // namespace tavrin_core::default_prompts
