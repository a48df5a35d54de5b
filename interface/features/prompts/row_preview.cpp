#include "interface/features/prompts/row_preview.h"

#include <unicode/uchar.h>

#include <vector>

#include "core/support/unicode.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::prompts {

namespace unicode = tavrin_core::support::unicode;

namespace {

bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The last character of a non-empty text.
char32_t last_char(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
    --start;
  std::size_t pos = start;
  return unicode::next_char(text, pos);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) {
      if (in_word) words.push_back(text.substr(word_start, here - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = here;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string joined(const std::vector<std::string_view>& words, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < words.size() && i < from + count; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// The text up to and including the first of `marks`, trimmed; the whole text without one.
std::string_view up_to_first_of(std::string_view text, std::string_view marks) {
  const auto at = text.find_first_of(marks);
  return unicode::trim(at == std::string_view::npos ? text : text.substr(0, at + 1));
}

}  // namespace

std::size_t grapheme_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = ui::text_input::next_boundary(text, at)) ++count;
  return count;
}

std::string appending_ellipsis(std::string_view text) {
  std::string_view rest = unicode::trim(text);
  while (!rest.empty() && !is_alphanumeric(last_char(rest)))
    rest = unicode::trim(rest.substr(0, ui::text_input::previous_boundary(rest, rest.size())));
  return std::string(rest) + "...";
}

std::string prompt_row_preview(std::string_view text, const PreviewBounds& bounds) {
  const auto words = words_of(text);
  if (words.empty()) return {};
  const std::string collapsed = joined(words, 0, words.size());
  auto fits = [&](std::string_view piece) {
    const std::size_t n = grapheme_count(piece);
    return n >= bounds.min_piece_graphemes && n <= bounds.max_piece_graphemes;
  };
  std::string_view piece = up_to_first_of(collapsed, ".!?");
  if (!fits(piece)) piece = up_to_first_of(collapsed, ",:;");
  if (!fits(piece)) {
    // No sentence or clause fits: a word cap.
    if (words.size() <= bounds.word_cap) return collapsed;
    return appending_ellipsis(joined(words, 0, bounds.word_cap));
  }
  if (grapheme_count(piece) > bounds.short_piece_graphemes || piece.size() == collapsed.size())
    return std::string(piece);
  // The piece is a prefix of the collapsed text: extend it with what follows.
  const auto following = words_of(std::string_view(collapsed).substr(piece.size()));
  if (following.empty()) return std::string(piece);
  const std::string extended = std::string(piece) + " " + joined(following, 0, bounds.extension_words);
  if (grapheme_count(extended) > bounds.max_extended_graphemes) return std::string(piece);
  return appending_ellipsis(extended);
}

std::string prompt_preview_source(std::string_view instructions, std::string_view prompt) {
  // Instructions of white space alone still win over the prompt text.
  const std::string_view chosen = unicode::trim(instructions.empty() ? prompt : instructions);
  return chosen.empty() ? std::string("No instructions or prompt.") : std::string(chosen);
}

}  // namespace tavrin::features::prompts
