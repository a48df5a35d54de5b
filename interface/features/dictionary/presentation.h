#pragma once
// What the Dictionary page shows for an entry list and a search text, and
// the values its editor would store for what is typed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace tavrin::features::dictionary {

// The entries whose find or replace text contains the query, or whose flag
// word ("regex", "smart") does; the query is not trimmed and list order is kept.
std::vector<tavrin_core::models::DictionaryEntry> filtered_dictionary_entries(
    const std::vector<tavrin_core::models::DictionaryEntry>& entries, std::string_view query);

// The values as typed in the editor.
struct DictionaryEntryDraft {
  std::string find;
  std::string replacement;
  bool is_regex = false;
  bool is_smart = false;

  // A vocabulary word: its one field is both find text and replacement.
  bool word_mode() const { return is_smart && !is_regex; }
  // The find text to store, trimmed.
  std::string find_text() const;
  // The replacement to store: trimmed for a word, as typed otherwise.
  std::string replacement_text() const;
  // Why it cannot be stored, or nothing. Patterns are checked with the
  // core's bounded engine.
  std::optional<std::string> validation_error() const;
};

// A row shows the second line unless the entry is a vocabulary word.
bool shows_replacement(const tavrin_core::models::DictionaryEntry& entry);

}  // namespace tavrin::features::dictionary
