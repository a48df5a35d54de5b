#include "interface/features/kit/filters.h"

#include <algorithm>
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

bool has_non_ascii(const unsigned char* p, std::size_t n) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) != 0;
}

bool equal_folded(const unsigned char* text, const unsigned char* lowered, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char c = text[j];
    if ((static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c) != lowered[j]) return false;
  }
  return true;
}

// Sixteen bytes at a time: the places whose first and last byte match the
// query's with the case bit set are the only ones compared in full.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool any_set(Bytes16 v) {
  std::uint64_t lo, hi;
  std::memcpy(&lo, &v, 8);
  std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&v) + 8, 8);
  return (lo | hi) != 0;
}

bool found_ascii(const unsigned char* p, std::size_t n, const unsigned char* q, std::size_t m) {
  const std::size_t starts = n - m + 1;
  const unsigned char first = q[0] | 0x20, last = q[m - 1] | 0x20;
  std::size_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    const Bytes16 hits = reinterpret_cast<Bytes16>((load16(p + i) | 0x20) == first) &
                         reinterpret_cast<Bytes16>((load16(p + i + m - 1) | 0x20) == last);
    if (!any_set(hits)) continue;
    for (int k = 0; k < 16; ++k)
      if (hits[k] && equal_folded(p + i + k, q, m)) return true;
  }
  for (; i < starts; ++i)
    if ((p[i] | 0x20) == first && equal_folded(p + i, q, m)) return true;
  return false;
}

}  // namespace

bool LoweredQuery::found_in(std::string_view text) const {
  const std::size_t m = lowered_.size();
  if (m == 0) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // An ASCII query can only meet ASCII letters, which lower on their own.
  if (ascii_ && m <= n && found_ascii(p, n, reinterpret_cast<const unsigned char*>(lowered_.data()), m))
    return true;
  // Other letters may lower to ASCII or change length: those texts are lowered whole.
  if (!has_non_ascii(p, n)) return false;
  return lowered(text).find(lowered_) != std::string::npos;
}

bool contains_ignoring_case(std::string_view text, std::string_view query) {
  return LoweredQuery(query).found_in(text);
}

}  // namespace tavrin::features::kit::filters
