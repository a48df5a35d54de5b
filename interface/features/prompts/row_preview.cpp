/*
 * Picks what a prompt row shows and shortens it to one line, passing the ellipsis function below
 * to the shared preview algorithm as a callback.
 */
#include "interface/features/prompts/row_preview.h"

#include "core/support/unicode.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::prompts {

namespace unicode = tavrin_core::support::unicode;
namespace preview_text = transcriptions::preview_text;

namespace {

// The last character of a non-empty text.
char32_t last_char(std::string_view text) {
  // Steps back over UTF-8 continuation bytes, three at most, so malformed text cannot drag the
  // scan further; the text must not be empty, which the caller's loop tests first.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
    --start;
  std::size_t pos = start;
  return unicode::next_char(text, pos);
}

}  // namespace

std::string appending_ellipsis_whole_graphemes(std::string_view text) {
  std::string_view rest = unicode::trim(text);
  // Trimming on each pass drops spaces bared by a removed cluster: "Hi, (" becomes "Hi,", then
  // "Hi", giving "Hi..."; text without letters or numbers ends as just "...".
  while (!rest.empty() && !preview_text::is_letter_or_number(last_char(rest)))
    rest = unicode::trim(rest.substr(0, ui::text_input::previous_boundary(rest, rest.size())));
  return std::string(rest) + "...";
}

std::string prompt_row_preview(std::string_view text) {
  return preview_text::preview(text, kPromptRowBounds, appending_ellipsis_whole_graphemes);
}

std::string prompt_preview_source(std::string_view instructions, std::string_view prompt) {
  // Instructions of white space alone still win over the prompt text.
  const std::string_view chosen = unicode::trim(instructions.empty() ? prompt : instructions);
  return chosen.empty() ? std::string("No instructions or prompt.") : std::string(chosen);
}

}  // namespace tavrin::features::prompts
