/*
 * Counts words as runs of characters that are not Unicode white space, in one pass over the UTF-8
 * bytes and without allocating.
 */
#include "interface/features/stats/words.h"

namespace tavrin::features::stats {

namespace {

// The White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = *p;
    int len = 1;
    // Only the multi-byte white space needs decoding; other bytes count as word bytes.
    if (c >= 0xC0 && c < 0xE0 && end - p >= 2) {
      // The no-break space, bytes C2 A0, becomes (2 << 6) | 0x20 = 0xA0 and so ends a word. A
      // sequence cut short by the end of the text falls through and advances one byte, never
      // reading past `end`.
      c = ((c & 0x1F) << 6) | (p[1] & 0x3F), len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && end - p >= 3) {
      c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F), len = 3;
    } else if (c >= 0xF0 && end - p >= 4) {
      len = 4;
    }
    const bool space = is_white_space(c);
    // Counts at a word's first character, so repeated, leading or trailing spaces add nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
    p += len;
  }
  return words;
}

}  // namespace tavrin::features::stats
