#pragma once
// What the Prompts page shows for a prompt list and a search text: the
// matching prompts ordered by use, pinned ones apart.

#include <string_view>
#include <vector>

#include "core/models.h"

namespace tavrin::features::prompts {

// The prompts whose name, instructions or prompt text contain the query
// (full Unicode lower-casing on both sides; the query is not trimmed), most
// used first, then by lower-cased name in byte order; ties keep list order.
std::vector<tavrin_core::models::Prompt> filtered_prompts(
    const std::vector<tavrin_core::models::Prompt>& prompts, std::string_view query);

struct PromptListPresentation {
  std::vector<tavrin_core::models::Prompt> pinned;
  std::vector<tavrin_core::models::Prompt> others;

  static PromptListPresentation create(const std::vector<tavrin_core::models::Prompt>& prompts,
                                       std::string_view query);
};

}  // namespace tavrin::features::prompts
