#include "interface/features/kit/stats/words.h"

namespace tavrin::features::stats {

namespace {

// The length of the White_Space character at p (ASCII or multi-byte), else 0.
inline int white_space_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  const auto left = end - p;
  switch (c) {
    case 0xC2:  // U+0085, U+00A0
      return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return left >= 3 && p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
      if (left < 3) return 0;
      if (p[1] == 0x80)
        return (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) && p[2] >= 0x80 ? 3 : 0;
      return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return left >= 3 && p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default: return 0;
  }
}

}  // namespace

std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const int space = white_space_at(p, end);
    if (space) {
      in_word = false;
      p += space;
    } else {
      words += !in_word;
      in_word = true;
      ++p;
    }
  }
  return words;
}

}  // namespace tavrin::features::stats
