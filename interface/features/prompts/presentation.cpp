/*
 * Filters prompts by a search text, sorts them, and splits the result into pinned and other
 * prompts. The inputs are left untouched and the results are copies.
 */
#include "interface/features/prompts/presentation.h"

#include <algorithm>
#include <string>

#include "core/support/unicode.h"

namespace tavrin::features::prompts {

namespace unicode = tavrin_core::support::unicode;
using tavrin_core::models::Prompt;

std::vector<Prompt> filtered_prompts(const std::vector<Prompt>& prompts, std::string_view query) {
  // Keeps the lower-cased name beside the prompt, so sorting need not convert it at each
  // comparison. The pointer refers into the caller's list, which must stay unchanged until the
  // copies are made.
  struct Keyed {
    const Prompt* prompt;
    std::string name;
  };
  const std::string needle = unicode::to_lower(query);
  std::vector<Keyed> kept;
  for (const auto& p : prompts) {
    std::string name = unicode::to_lower(p.name);
    const bool match = needle.empty() || name.find(needle) != std::string::npos ||
                       unicode::to_lower(p.instructions).find(needle) != std::string::npos ||
                       unicode::to_lower(p.prompt).find(needle) != std::string::npos;
    if (match) kept.push_back({&p, std::move(name)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
    if (a.prompt->usage != b.prompt->usage) return a.prompt->usage > b.prompt->usage;
    // std::string compares as unsigned bytes: code point order for UTF-8.
    return a.name < b.name;
  });
  std::vector<Prompt> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(*k.prompt);
  return out;
}

PromptListPresentation PromptListPresentation::create(const std::vector<Prompt>& prompts,
                                                      std::string_view query) {
  PromptListPresentation out;
  for (auto& p : filtered_prompts(prompts, query))
    (p.isPinned ? out.pinned : out.others).push_back(std::move(p));
  return out;
}

}  // namespace tavrin::features::prompts
