/*
 * Filters dictionary entries by a search text and derives the values to store from an editor
 * draft. In word mode the draft's replacement field supplies both stored texts and is the one
 * validated.
 */
#include "interface/features/dictionary/presentation.h"

#include "core/prompt_selection.h"
#include "core/support/unicode.h"

namespace tavrin::features::dictionary {

namespace unicode = tavrin_core::support::unicode;
using tavrin_core::models::DictionaryEntry;

std::vector<DictionaryEntry> filtered_dictionary_entries(const std::vector<DictionaryEntry>& entries,
                                                         std::string_view query) {
  if (query.empty()) return entries;
  const std::string needle = unicode::to_lower(query);
  // Flag words match by substring too: the query "Reg" becomes "reg", which is in "regex", so it
  // keeps every regex entry.
  auto has = [&](std::string_view text) { return unicode::to_lower(text).find(needle) != std::string::npos; };
  std::vector<DictionaryEntry> out;
  for (const auto& e : entries)
    if (has(e.findText) || has(e.replaceText) || (e.isRegex && has("regex")) || (e.isSmart && has("smart")))
      out.push_back(e);
  return out;
}

std::string DictionaryEntryDraft::find_text() const {
  // In word mode whatever is left in find is ignored.
  return std::string(unicode::trim(word_mode() ? replacement : find));
}

std::string DictionaryEntryDraft::replacement_text() const {
  // Outside word mode outer spaces are kept, as they can be part of the wanted output.
  return word_mode() ? std::string(unicode::trim(replacement)) : replacement;
}

std::optional<std::string> DictionaryEntryDraft::validation_error() const {
  namespace selection = tavrin_core::prompt_selection;
  if (word_mode()) {
    // Whatever the core reports is replaced by one message that names the word field.
    if (selection::dictionary_search_text_error(replacement, false)) return "Word field is required.";
    return std::nullopt;
  }
  return selection::dictionary_search_text_error(find, is_regex);
}

bool shows_replacement(const DictionaryEntry& entry) {
  // A smart entry whose two texts differ still shows its second line, so the difference stays
  // visible.
  return !(entry.isSmart && !entry.isRegex && entry.replaceText == entry.findText);
}

}  // namespace tavrin::features::dictionary
