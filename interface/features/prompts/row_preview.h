#pragma once
// The one-line preview of a prompt row: the list preview algorithm under the
// Prompts page's bounds, ended by its own ellipsis.

#include <string>
#include <string_view>

#include "interface/features/kit/preview_text.h"

namespace tavrin::features::prompts {

inline constexpr transcriptions::preview_text::PreviewBounds kPromptRowBounds{
    .min_piece_graphemes = 28,
    .max_piece_graphemes = 96,
    .short_piece_graphemes = 59,
    .word_cap = 16,
    .extension_words = 6,
    .max_extended_graphemes = 96,
};

// Unlike the list rows' `appending_ellipsis`, a trailing character that is
// not a letter or number takes its whole grapheme cluster with it (a letter
// and its combining marks, a whole emoji sequence); then "..." is appended.
std::string appending_ellipsis_whole_graphemes(std::string_view text);
std::string prompt_row_preview(std::string_view text);
// What a prompt's row previews: its instructions, or its prompt text when the
// instructions are empty; "No instructions or prompt." when that is blank.
std::string prompt_preview_source(std::string_view instructions, std::string_view prompt);

}  // namespace tavrin::features::prompts
