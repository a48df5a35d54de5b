/*
 * Turns a dictated text into one short line by trying cuts in order: first sentence, first clause,
 * then a fixed number of words. White space is collapsed first, so later steps can split on single
 * spaces and compare sizes to see whether anything was cut. The pieces are views into that
 * collapsed string, which must outlive them, and the result is copied out at the end.
 */
#include "interface/features/kit/preview_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "core/support/unicode.h"

namespace tavrin::features::transcriptions::preview_text {

namespace unicode = tavrin_core::support::unicode;

namespace {

// A space is held back until a visible character follows, which drops white space at both ends: "
// a \n b " becomes "a b".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// The text up to and including the first of `marks`, trimmed; the whole text without one.
std::string_view up_to_first(std::string_view text, std::string_view marks) {
  // The marks passed in are ASCII, so this byte search cannot stop inside a multi-byte UTF-8
  // character.
  const auto at = text.find_first_of(marks);
  return unicode::trim(at == std::string_view::npos ? text : text.substr(0, at + 1));
}

// Pieces between single spaces, empty ones skipped, at most `limit` of them.
std::vector<std::string_view> words(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size() && out.size() < limit) {
    // Clamping a failed search to the size puts the next start at size + 1 and ends the loop; npos
    // + 1 would wrap round to 0.
    const auto end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string joined(std::string_view first, const std::vector<std::string_view>& rest) {
  std::string out(first);
  for (auto w : rest) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

// The whole cluster is tested because this property belongs to strings: a keycap is a digit plus
// combining code points, and the digit alone is not an emoji.
bool is_emoji(std::string_view cluster) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(cluster.data(), static_cast<int32_t>(cluster.size())));
  return u_stringHasBinaryProperty(s.getBuffer(), s.length(), UCHAR_RGI_EMOJI);
}

bool fits(std::string_view piece, const PreviewBounds& b) {
  const auto n = grapheme_count(piece);
  return n >= b.min_piece_graphemes && n <= b.max_piece_graphemes;
}

}  // namespace

std::size_t grapheme_count(std::string_view text) { return unicode::grapheme_count(text); }

bool is_letter_or_number(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The number mask adds digits and signs such as ½, which are not alphabetic.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK);
}

std::string appending_ellipsis(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty()) {
    // The last user-perceived character: its base decides, and its marks go
    // with it; an emoji made on a digit (a keycap) keeps only the digit.
    const std::size_t start = unicode::grapheme_starts(t).back();
    std::size_t pos = start;
    if (is_letter_or_number(unicode::next_char(t, pos))) {
      if (is_emoji(t.substr(start))) t = t.substr(0, pos);
      break;
    }
    // Each pass drops one cluster and any space before it, so "Hello (world)!" ends as "Hello
    // (world...". A text of punctuation alone leaves just the dots.
    t = unicode::trim_end(t.substr(0, start));
  }
  return std::string(t) + "...";
}

std::string preview(std::string_view text, const PreviewBounds& b, Ellipsis ellipsis) {
  const std::string collapsed = collapse_white_space(text);
  if (collapsed.empty()) return {};
  std::string_view piece = up_to_first(collapsed, ".!?");
  if (!fits(piece, b)) {
    piece = up_to_first(collapsed, ",:;");
    if (!fits(piece, b)) {
      // One word beyond the cap is requested only to learn whether the text is longer. With a cap
      // of 22, 22 words return unchanged, while a 23rd is dropped and the ellipsis added.
      auto first = words(collapsed, b.word_cap + 1);
      if (first.size() <= b.word_cap) return collapsed;
      first.pop_back();
      return ellipsis(joined({}, first));
    }
  }
  // A piece that is long enough, or is the whole text, stands without an ellipsis. By default a
  // 40-grapheme sentence with text after it goes on to be lengthened, and one of 72 does not.
  if (grapheme_count(piece) > b.short_piece_graphemes || piece.size() == collapsed.size())
    return std::string(piece);
  // `piece` is a trimmed prefix of `collapsed`; what follows it is the rest.
  const std::string_view rest = unicode::trim(std::string_view(collapsed).substr(
      static_cast<std::size_t>(piece.data() - collapsed.data()) + piece.size()));
  const auto more = words(rest, b.extension_words);
  if (more.empty()) return std::string(piece);
  std::string extended = joined(piece, more);
  // If the added words push the line over the limit, all of them are given up and the piece stands
  // alone.
  if (grapheme_count(extended) > b.max_extended_graphemes) return std::string(piece);
  return ellipsis(extended);
}

std::string row_preview(std::string_view text) { return preview(text, PreviewBounds{}); }

}  // namespace tavrin::features::transcriptions::preview_text
