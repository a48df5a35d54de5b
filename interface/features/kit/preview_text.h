#pragma once
// One-line previews of dictated texts for list rows.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::features::transcriptions::preview_text {

// The preview's bounds, in graphemes (user-perceived characters) and words.
struct PreviewBounds {
  std::size_t min_piece_graphemes = 28;
  std::size_t max_piece_graphemes = 140;
  std::size_t short_piece_graphemes = 71;
  std::size_t word_cap = 22;
  std::size_t extension_words = 10;
  std::size_t max_extended_graphemes = 140;
};

// Trailing punctuation, symbols and white space removed one user-perceived
// character (with its marks) at a time, then "...".
std::string appending_ellipsis(std::string_view text);
// How a preview ends a cut text: `appending_ellipsis` or a page's own form.
using Ellipsis = std::string (*)(std::string_view);

// White space collapsed, then the first sentence or clause of a moderate
// length (a short one lengthened by up to ten words), else the first words;
// a cut or lengthened preview ends through `ellipsis`.
std::string preview(std::string_view text, const PreviewBounds& bounds,
                    Ellipsis ellipsis = appending_ellipsis);
// The list rows' preview: `preview` with the default bounds.
std::string row_preview(std::string_view text);
// Extended grapheme clusters in a UTF-8 text.
std::size_t grapheme_count(std::string_view text);
// Letters (with the marks scripts write as part of them) and numbers: where
// an ellipsis stops removing.
bool is_letter_or_number(char32_t c);

}  // namespace tavrin::features::transcriptions::preview_text
