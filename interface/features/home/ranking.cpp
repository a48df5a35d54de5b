/*
 * Ranks a copy of the prompt list by use and cuts it short, leaving the caller's list untouched.
 */
#include "interface/features/home/ranking.h"

#include <algorithm>

#include "interface/features/kit/filters.h"

namespace tavrin::features::home {

std::vector<tavrin_core::models::Prompt> top_prompts(
    const std::vector<tavrin_core::models::Prompt>& prompts) {
  std::vector<tavrin_core::models::Prompt> ranked = prompts;
  // Prompts with equal usage and equal names keep their input order, so repeated calls agree.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.usage != b.usage) return a.usage > b.usage;
    return kit::filters::localized_order(a.name, b.name) < 0;
  });
  if (ranked.size() > 5) ranked.resize(5);
  return ranked;
}

}  // namespace tavrin::features::home
