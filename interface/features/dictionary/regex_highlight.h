#pragma once
// Colours the pieces of a regular-expression pattern for display. It only
// scans the pattern's text (no matching), so any pattern, valid or not, is
// coloured in time linear in its length.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "interface/theme/theme.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::dictionary {

// In priority order: a later kind wins where tokens overlap.
enum class RegexToken : std::uint8_t {
  CharacterClass,
  Group,
  Quantifier,
  Anchor,
  Alternation,
  Wildcard,
  Escape
};

struct RegexTokenSpan {
  std::size_t start = 0, end = 0;  // bytes of the pattern
  RegexToken kind = RegexToken::Escape;
  bool operator==(const RegexTokenSpan&) const = default;
};

// The tokens in scanning order (escapes inside a class follow the class).
std::vector<RegexTokenSpan> regex_tokens(std::string_view pattern);
framework::Hsla regex_token_color(RegexToken kind, const theme::Theme& theme);
// The coloured pieces, in text order; uncoloured bytes are left out.
std::vector<ui::text_input::ColorSpan> regex_highlights(std::string_view pattern, const theme::Theme& theme);
// Where the escape starting with the backslash at `backslash` ends: past the
// next character (one to four UTF-8 bytes), or at the end of the pattern.
std::size_t escape_end(std::string_view pattern, std::size_t backslash);

}  // namespace tavrin::features::dictionary
