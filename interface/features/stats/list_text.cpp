/*
 * Compares strings without regard to case and shortens a text to a one-line preview. The preview
 * first collapses white space, then tries the first sentence, the first clause and finally a fixed
 * number of words. Sentences and clauses are measured in graphemes, not bytes, and the pieces are
 * views into the collapsed string, which must outlive them.
 */
#include "interface/features/stats/list_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace tavrin::features::stats {

namespace {

// The root locale keeps the result independent of the system's language.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::size_t graphemes(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the byte count stands in, which overstates the length of non-ASCII
  // text.
  if (U_FAILURE(status)) return s.size();
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  it->setText(u);
  std::size_t n = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
  return n;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

std::string_view trim(std::string_view s) {
  auto is_ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The loop runs one step past the end to flush the last word; runs of spaces yield no empty
  // words.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ' ') {
      if (i > start) words.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return words;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t n) {
  std::string out;
  for (std::size_t i = from; i < from + n && i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// The text up to and including the first of `marks`, trimmed; all of it without one.
std::string_view up_to_first(std::string_view text, std::string_view marks) {
  const auto at = text.find_first_of(marks);
  return trim(at == std::string_view::npos ? text : text.substr(0, at + 1));
}

}  // namespace

std::weak_ordering localized_order(std::string_view a, std::string_view b) {
  // Compares the lowercased UTF-8 bytes, so "Ab" equals "aB" and "z" sorts before "é".
  const int c = lower(a).compare(lower(b));
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

std::string appending_ellipsis(std::string_view text) {
  std::string s(trim(text));
  // Drops trailing code points until a letter or digit is last: "Wait, what?!" becomes "Wait,
  // what...". A text with neither becomes just "...".
  while (!s.empty()) {
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c = 0;
    // Steps back a whole code point, so no multi-byte character is split; ill-formed bytes give a
    // negative value and are dropped too.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    if (c >= 0 && u_isalnum(c)) break;
    s.resize(static_cast<std::size_t>(i));
    s = std::string(trim(s));
  }
  return s + "...";
}

std::string row_preview(std::string_view text) {
  // Collapse white space runs into single spaces.
  std::string collapsed;
  {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    bool pending_space = false;
    for (int32_t i = 0; i < len;) {
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(p, i, len, c);
      if (c >= 0 && is_space(c)) {
        // A space is only owed once something has been collected and is written before the next
        // visible character, so leading and trailing white space vanish.
        pending_space = !collapsed.empty();
        continue;
      }
      if (pending_space) collapsed += ' ', pending_space = false;
      collapsed.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (collapsed.empty()) return {};
  const std::string_view all = collapsed;
  auto fits = [](std::string_view piece) {
    const std::size_t n = graphemes(piece);
    return n >= 28 && n <= 140;
  };
  std::string_view piece = up_to_first(all, ".!?");
  if (!fits(piece)) {
    piece = up_to_first(all, ",:;");
    if (!fits(piece)) {
      const auto words = split_spaces(all);
      // Up to 22 words are returned whole; with 23, the first 22 get an ellipsis.
      if (words.size() <= 22) return collapsed;
      return appending_ellipsis(join(words, 0, 22));
    }
  }
  // A piece of more than 71 graphemes stands alone; a shorter one is extended by up to ten
  // following words.
  if (graphemes(piece) > 71 || piece == all) return std::string(piece);
  // The piece is a view into the collapsed text, so the pointer difference gives its offset there.
  const std::size_t piece_end = static_cast<std::size_t>(piece.data() - all.data()) + piece.size();
  const auto rest = split_spaces(trim(all.substr(piece_end)));
  if (rest.empty()) return std::string(piece);
  std::string extended = std::string(piece) + " " + join(rest, 0, 10);
  // The limit is tested before the ellipsis is added; a longer extension is discarded for the bare
  // piece.
  if (graphemes(extended) <= 140) return appending_ellipsis(extended);
  return std::string(piece);
}

}  // namespace tavrin::features::stats
