#include "interface/features/dictionary/regex_highlight.h"

#include <algorithm>
#include <optional>

namespace tavrin::features::dictionary {

using framework::Hsla;
using framework::rgb;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// "{m}", "{m,}", "{,n}", "{m,n}" (and any digits and commas) with an optional
// lazy "?"; the end of the quantifier, or nothing for a plain brace.
std::optional<std::size_t> brace_quantifier_end(std::string_view p, std::size_t open) {
  std::size_t i = open + 1;
  if (i >= p.size() || !(is_digit(p[i]) || p[i] == ',')) return std::nullopt;
  while (i < p.size() && (is_digit(p[i]) || p[i] == ',')) ++i;
  if (i >= p.size() || p[i] != '}') return std::nullopt;
  ++i;
  if (i < p.size() && p[i] == '?') ++i;
  return i;
}

}  // namespace

std::size_t escape_end(std::string_view pattern, std::size_t backslash) {
  const std::size_t next = backslash + 1;
  if (next >= pattern.size()) return pattern.size();
  const std::size_t len = sequence_length(static_cast<unsigned char>(pattern[next]));
  std::size_t end = next + 1;
  // A sequence cut short ends at its last continuation byte.
  while (end < next + len && end < pattern.size() &&
         (static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80)
    ++end;
  return end;
}

std::vector<RegexTokenSpan> regex_tokens(std::string_view p) {
  std::vector<RegexTokenSpan> tokens;
  std::size_t i = 0;
  auto one = [&](RegexToken kind) {
    tokens.push_back({i, i + 1, kind});
    ++i;
  };
  while (i < p.size()) {
    switch (p[i]) {
      case '^':
      case '$': one(RegexToken::Anchor); break;
      case '(':
      case ')': one(RegexToken::Group); break;
      case '*':
      case '+':
      case '?': one(RegexToken::Quantifier); break;
      case '|': one(RegexToken::Alternation); break;
      case '.': one(RegexToken::Wildcard); break;
      case '{':
        if (auto end = brace_quantifier_end(p, i)) {
          tokens.push_back({i, *end, RegexToken::Quantifier});
          i = *end;
        } else {
          ++i;
        }
        break;
      case '\\': {
        const std::size_t end = escape_end(p, i);
        tokens.push_back({i, end, RegexToken::Escape});
        i = end;
        break;
      }
      case '[': {
        const std::size_t start = i;
        std::vector<RegexTokenSpan> inner;
        std::size_t j = i + 1;
        while (j < p.size() && p[j] != ']') {
          if (p[j] == '\\') {
            const std::size_t end = escape_end(p, j);
            inner.push_back({j, end, RegexToken::Escape});
            j = end;
          } else {
            ++j;
          }
        }
        const std::size_t end = j < p.size() ? j + 1 : p.size();
        tokens.push_back({start, end, RegexToken::CharacterClass});
        tokens.insert(tokens.end(), inner.begin(), inner.end());
        i = end;
        break;
      }
      default: ++i;
    }
  }
  return tokens;
}

Hsla regex_token_color(RegexToken kind, const theme::Theme& theme) {
  const bool dark = theme.is_dark;
  switch (kind) {
    case RegexToken::CharacterClass: return rgb(dark ? 0x6AC4DC : 0x59ADC4);
    case RegexToken::Group: return rgb(dark ? 0x0A84FF : 0x007AFF);
    case RegexToken::Quantifier:
    case RegexToken::Anchor:
    case RegexToken::Alternation: return theme.colors.warning;
    case RegexToken::Wildcard: return rgb(dark ? 0x66D4CF : 0x00C7BE);
    case RegexToken::Escape: return theme.colors.danger;
  }
  return theme.colors.text_primary;
}

std::vector<ui::text_input::ColorSpan> regex_highlights(std::string_view pattern, const theme::Theme& theme) {
  auto tokens = regex_tokens(pattern);
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const auto& a, const auto& b) { return a.kind < b.kind; });
  std::vector<std::size_t> bounds;
  bounds.reserve(tokens.size() * 2);
  for (const auto& t : tokens) bounds.insert(bounds.end(), {t.start, t.end});
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // Painting the tokens in priority order leaves on every byte the kind of
  // the last token covering it; bytes between two boundaries share it. Each
  // byte lies in at most a class and an escape, so this stays linear.
  std::vector<int> kind_at(pattern.size(), -1);
  for (const auto& t : tokens) std::fill(kind_at.begin() + t.start, kind_at.begin() + t.end, int(t.kind));
  std::vector<ui::text_input::ColorSpan> out;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::size_t a = bounds[k], b = bounds[k + 1];
    if (kind_at[a] >= 0)
      out.push_back({{a, b}, regex_token_color(static_cast<RegexToken>(kind_at[a]), theme)});
  }
  return out;
}

}  // namespace tavrin::features::dictionary
