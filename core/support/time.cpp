/*
 * Converts between UTC time points and two text forms. Both writers share format_with and both
 * readers share parse_time; they differ in the separator, the suffix and whether the offset may be
 * missing. parse_time reads from left to right through a Cursor, checks the ranges of the fields,
 * and only then does the calendar arithmetic.
 */
#include "core/support/time.h"

#include <fmt/format.h>

namespace tavrin_core::support {

using namespace std::chrono;

UtcTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

namespace {

// ".789", ".789012", ".789012345" or nothing.
std::string fraction_text(long long nanos) {
  if (nanos == 0) return {};
  // Tried from the coarsest unit to the finest: 250,000,000 ns gives .250, 2,000 ns gives .000002
  // and 1,500 ns needs all nine digits.
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format_with(UtcTime time, char separator, std::string_view suffix) {
  // floor rounds towards the past, so the time of day is not negative before 1970 either: one
  // nanosecond before the epoch is 1969-12-31 23:59:59.999999999.
  auto day = floor<days>(time);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{time - day};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     fraction_text(tod.subseconds().count()), suffix);
}

struct Cursor {
  std::string_view text;
  size_t pos = 0;

  bool done() const { return pos == text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  // Reads exactly `count` ASCII digits; a sign or a space is refused. The position moves only when
  // all of them are there.
  std::optional<int> digits(size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
  }
};

enum class Offset { Required, Optional };

// Shared reader: date, one separator from `separators`, time, optional
// fraction, then an offset.
std::optional<UtcTime> parse_time(std::string_view text, std::string_view separators, Offset offset) {
  Cursor c{text};
  auto y = c.digits(4);
  if (!y || !c.take('-')) return std::nullopt;
  auto mo = c.digits(2);
  if (!mo || !c.take('-')) return std::nullopt;
  auto d = c.digits(2);
  if (!d || c.done() || separators.find(text[c.pos]) == std::string_view::npos) return std::nullopt;
  ++c.pos;
  auto h = c.digits(2);
  if (!h || !c.take(':')) return std::nullopt;
  auto mi = c.digits(2);
  if (!mi || !c.take(':')) return std::nullopt;
  auto s = c.digits(2);
  if (!s) return std::nullopt;

  long long nanos = 0;
  if (c.take('.')) {
    size_t start = c.pos;
    // The first digit is worth 100,000,000 ns and each further one a tenth of that: .25 gives
    // 200,000,000 + 50,000,000. After nine digits the scale is 0.
    int scale = 100'000'000;
    while (!c.done() && text[c.pos] >= '0' && text[c.pos] <= '9') {
      nanos += (text[c.pos] - '0') * static_cast<long long>(scale);
      scale /= 10;  // digits past the ninth are read and dropped
      ++c.pos;
    }
    if (c.pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (c.take('Z') || c.take('z')) {
  } else if (c.peek('+') || c.peek('-')) {
    int sign = text[c.pos] == '-' ? -1 : 1;
    ++c.pos;
    auto oh = c.digits(2);
    if (!oh || !c.take(':')) return std::nullopt;
    auto om = c.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
  } else if (offset == Offset::Required) {
    return std::nullopt;
  }
  if (!c.done()) return std::nullopt;

  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // ok() refuses dates such as 30 February, so the conversion to days below gets a date that
  // exists.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // A leap second (:60) lands on the next second, as UTC clocks show it.
  // Counted in whole seconds first: nanoseconds since 1970 in 64 bits end
  // in 1677 and 2262, and a time past them is an error, not a wrapped one.
  long long day_count = sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted because local time is UTC plus the offset: 12:00+02:00 is 10:00 UTC.
  long long second_count = day_count * 86'400 + *h * 3'600LL + *mi * 60LL + *s -
                           offset_minutes * 60LL;  // no overflow: |year| < 10^4
  long long nanos_since_epoch = 0;
  // Before 1970 the fraction is borrowed from the next second, so that the
  // earliest time fits on its way.
  if (second_count < 0 && nanos > 0) {
    // Half a second before 23:59:59 on 1969-12-31 is second -2 with 500,000,000 ns; it becomes
    // second -1 with -500,000,000 ns, the same instant. Without this, the product for the earliest
    // times would overflow although the sum fits.
    second_count += 1;
    nanos -= 1'000'000'000LL;
  }
  // Both builtins return true when the result does not fit in 64 bits.
  if (__builtin_mul_overflow(second_count, 1'000'000'000LL, &nanos_since_epoch) ||
      __builtin_add_overflow(nanos_since_epoch, nanos, &nanos_since_epoch))
    return std::nullopt;
  return UtcTime{nanoseconds{nanos_since_epoch}};
}

}  // namespace

std::string format_db_time(UtcTime time) { return format_with(time, ' ', "+00:00"); }

std::optional<UtcTime> parse_db_time(std::string_view text) {
  return parse_time(text, " T", Offset::Optional);
}

std::string format_rfc3339(UtcTime time) { return format_with(time, 'T', "Z"); }

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  return parse_time(text, "Tt", Offset::Required);
}

}  // namespace tavrin_core::support
