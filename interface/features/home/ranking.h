#pragma once
// The most used prompts of the Home page.

#include <vector>

#include "core/models.h"

namespace tavrin::features::home {

// Copies of at most five prompts: most uses first, then by name; never-used ones included.
std::vector<tavrin_core::models::Prompt> top_prompts(const std::vector<tavrin_core::models::Prompt>& prompts);

}  // namespace tavrin::features::home
