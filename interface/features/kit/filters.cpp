#include "interface/features/kit/filters.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/support/unicode.h"

namespace tavrin::features::kit::filters {

namespace unicode = tavrin_core::support::unicode;

namespace {

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Lower case maps ASCII to ASCII; only other texts need the full mapping.
std::string lowered(std::string_view s) {
  if (!is_ascii(s)) return unicode::to_lower(s);
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

const char* label(DateFilter f) {
  switch (f) {
    case DateFilter::AnyTime: return "Any time";
    case DateFilter::Today: return "Today";
    case DateFilter::Last7Days: return "Last 7 days";
    case DateFilter::Last30Days: return "Last 30 days";
  }
  return "";
}

bool includes(DateFilter f, const CivilDate& date, const CivilDate& today) {
  switch (f) {
    case DateFilter::AnyTime: return true;
    case DateFilter::Today: return date == today;
    case DateFilter::Last7Days: return date >= today.adding_days(-7);
    case DateFilter::Last30Days: return date >= today.adding_days(-30);
  }
  return true;
}

std::weak_ordering localized_order(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(ascii_lower(a[i])),
                 y = static_cast<unsigned char>(ascii_lower(b[i]));
      if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a.size() <=> b.size();
  }
  // UTF-8 byte order is code point order.
  const int c = lowered(a).compare(lowered(b));
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

LoweredQuery::LoweredQuery(std::string_view query) : lowered_(lowered(query)), ascii_(is_ascii(lowered_)) {}

namespace {

std::uint32_t non_ascii_mask(__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }

__m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

bool has_non_ascii(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  if (n >= 16) {
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, load16(p + i));
    // The last bytes in one more, overlapping, load.
    return non_ascii_mask(_mm_or_si128(any, load16(p + n - 16))) != 0;
  }
  unsigned char any = 0;
  for (; i < n; ++i) any |= p[i];
  return any >= 0x80;
}

bool is_letter(unsigned char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }

// Equal to the lowered query byte for byte, ASCII letters in either case.
bool equal_folded(const unsigned char* text, const unsigned char* lowered, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char c = text[j];
    if ((static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c) != lowered[j]) return false;
  }
  return true;
}

// An ASCII query in any text, letters in either case. Sixteen places at a
// time: only those whose first and last byte match are compared in full.
class AsciiScan {
 public:
  AsciiScan(const unsigned char* q, std::size_t m)
      : q_(q),
        m_(m),
        first_(_mm_set1_epi8(static_cast<char>(q[0]))),
        last_(_mm_set1_epi8(static_cast<char>(q[m - 1]))),
        first_case_(_mm_set1_epi8(is_letter(q[0]) ? 0x20 : 0)),
        last_case_(_mm_set1_epi8(is_letter(q[m - 1]) ? 0x20 : 0)) {}

  bool found_in(const unsigned char* p, std::size_t n) const {
    if (m_ > n) return false;
    const std::size_t starts = n - m_ + 1;
    if (starts < 16) return found_short(p, starts);
    std::size_t i = 0;
    for (; i + 16 <= starts; i += 16)
      if (found_at(p, i, candidates(p + i))) return true;
    if (i == starts) return false;
    // The last places in one more block, those before `i` masked off.
    const std::size_t j = starts - 16;
    return found_at(p, j, candidates(p + j) & (0xffffu << (i - j)));
  }

 private:
  std::uint32_t candidates(const unsigned char* at) const {
    const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(load16(at), first_case_), first_);
    const __m128i b = _mm_cmpeq_epi8(_mm_or_si128(load16(at + m_ - 1), last_case_), last_);
    return non_ascii_mask(_mm_and_si128(a, b));
  }
  bool found_at(const unsigned char* p, std::size_t i, std::uint32_t mask) const {
    for (; mask != 0; mask &= mask - 1)
      if (m_ <= 2 || equal_folded(p + i + std::countr_zero(mask) + 1, q_ + 1, m_ - 2)) return true;
    return false;
  }
  bool found_short(const unsigned char* p, std::size_t starts) const {
    for (std::size_t i = 0; i < starts; ++i)
      if (equal_folded(p + i, q_, m_)) return true;
    return false;
  }

  const unsigned char* q_;
  std::size_t m_;
  __m128i first_, last_, first_case_, last_case_;
};

// The only letters whose lower case holds ASCII: U+0130 (to "i" and a
// combining dot) and U+212A KELVIN SIGN (to "k").
bool lowers_to_ascii(std::string_view text) {
  return text.find("\xC4\xB0") != std::string_view::npos ||
         text.find("\xE2\x84\xAA") != std::string_view::npos;
}

}  // namespace

bool LoweredQuery::found_in(std::string_view text) const {
  const std::size_t m = lowered_.size();
  if (m == 0) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (ascii_) {
    // ASCII letters lower on their own, and other letters to no ASCII but
    // those two: only texts holding one of them are lowered whole.
    if (AsciiScan(reinterpret_cast<const unsigned char*>(lowered_.data()), m).found_in(p, n)) return true;
    if (!has_non_ascii(p, n) || !lowers_to_ascii(text)) return false;
  } else if (!has_non_ascii(p, n)) {
    return false;
  }
  return lowered(text).find(lowered_) != std::string::npos;
}

bool contains_ignoring_case(std::string_view text, std::string_view query) {
  return LoweredQuery(query).found_in(text);
}

}  // namespace tavrin::features::kit::filters
