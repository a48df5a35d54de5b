#pragma once
// The one-line preview of a prompt row: the list preview algorithm (first
// sentence, else first clause, else a word cap; short pieces extended with
// the following words) under the Prompts page's bounds.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::features::prompts {

// Counts are extended grapheme clusters.
struct PreviewBounds {
  std::size_t min_piece_graphemes = 28;
  std::size_t max_piece_graphemes = 96;
  std::size_t short_piece_graphemes = 59;
  std::size_t word_cap = 16;
  std::size_t extension_words = 6;
  std::size_t max_extended_graphemes = 96;
};
inline constexpr PreviewBounds kPromptRowBounds{};

// Trailing characters that are not letters or numbers are removed one
// grapheme cluster at a time, then "..." is appended.
std::string appending_ellipsis(std::string_view text);
std::string prompt_row_preview(std::string_view text, const PreviewBounds& bounds = kPromptRowBounds);
// What a prompt's row previews: its instructions, or its prompt text when the
// instructions are empty; "No instructions or prompt." when that is blank.
std::string prompt_preview_source(std::string_view instructions, std::string_view prompt);

std::size_t grapheme_count(std::string_view text);

}  // namespace tavrin::features::prompts
