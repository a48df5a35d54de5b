/*
 * Decides which dates a filter lets through, and orders and searches text without regard to case.
 * Text made only of ASCII is folded byte by byte, and anything else goes through the full Unicode
 * lower-case mapping. LoweredQuery folds its query once and can then be tried on many texts.
 */
#include "interface/features/transcriptions/filters.h"

#include <algorithm>

#include "core/support/unicode.h"

namespace tavrin::features::transcriptions::filters {

namespace unicode = tavrin_core::support::unicode;

namespace {

// ORs all bytes together, so one test of the high bit at the end covers the whole text. An empty
// text counts as ASCII.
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

// The lower bounds are inclusive: with today on the 15th, Last7Days starts at the 8th. Those
// ranges have no upper bound, so a date after today passes them but not Today.
bool includes(DateFilter f, const CivilDate& date, const CivilDate& today) {
  switch (f) {
    case DateFilter::AnyTime: return true;
    case DateFilter::Today: return date == today;
    case DateFilter::Last7Days: return date >= today.adding_days(-7);
    case DateFilter::Last30Days: return date >= today.adding_days(-30);
  }
  return true;
}

// The order is weak because texts that differ only in case, such as "Abc" and "abc", are
// equivalent without being equal. In the ASCII path a text that is a prefix of the other comes
// first.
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

LoweredQuery::LoweredQuery(std::string_view query) : lowered_(lowered(query)) {}

bool LoweredQuery::found_in(std::string_view text) const {
  if (lowered_.empty()) return true;
  // The length shortcut holds for ASCII only, where folding keeps the byte count. The full mapping
  // can lengthen a text, so a shorter one might still match.
  if (text.size() < lowered_.size() && is_ascii(text)) return false;
  if (!is_ascii(text)) return lowered(text).find(lowered_) != std::string::npos;
  // Only the text's side is folded here, since the query was lowered in the constructor. This
  // avoids a copy of the text.
  const auto it = std::search(text.begin(), text.end(), lowered_.begin(), lowered_.end(),
                              [](char h, char q) { return ascii_lower(h) == q; });
  return it != text.end();
}

bool contains_ignoring_case(std::string_view text, std::string_view query) {
  return LoweredQuery(query).found_in(text);
}

}  // namespace tavrin::features::transcriptions::filters
