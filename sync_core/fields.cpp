/*
 * Converts single column values to JSON fields and back, and brings dates into one UTC text form.
 * On the way out, `field_from_sql` normalises dates through `parse_date` and `mac_date`; on the
 * way in, `sql_from_field` knows no table or column and stores text as it arrives. Blobs travel as
 * an object with one "$b64" member, which both directions must agree on. The functions share no
 * state.
 */
#include "sync_core/fields.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/support/unicode.h"
#include "sync_core/wire_base64.h"

namespace tavrin_sync_core::fields {

namespace unicode = tavrin_core::support::unicode;
using namespace std::chrono;

bool is_date_column(std::string_view table, std::string_view column) {
  if (table == "sessions") {
    return column == "createdAt" || column == "updatedAt" || column == "endedAt" ||
           column == "summary_updated_at";
  }
  return table == "transcriptions" && column == "createdAt";
}

bool is_local_only(std::string_view table, std::string_view column) {
  return column == "id" || (table == "transcriptions" && column == "audioFilePath");
}

std::string compact(const nlohmann::ordered_json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<nlohmann::ordered_json, SyncError> field_from_sql(std::string_view table,
                                                                std::string_view column,
                                                                const sqlite::Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return nlohmann::ordered_json(nullptr);
  if (const auto* integer = std::get_if<int64_t>(&value)) return nlohmann::ordered_json(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    // The JSON library would write a non-finite number as null and silently lose the value, so it
    // is an error here.
    if (!std::isfinite(*real)) {
      return std::unexpected(SyncError::database(
          fmt::format("{}.{} holds {}, which JSON cannot carry", table, column, *real < 0 ? "-inf" : "inf")));
    }
    return nlohmann::ordered_json(*real);
  }
  if (const auto* blob = std::get_if<sqlite::Blob>(&value)) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["$b64"] = api::b64_encode(*blob);
    return object;
  }
  std::string text = unicode::lossy_utf8(std::get<std::string>(value));
  if (is_date_column(table, column)) {
    // Text that does not parse as a date travels unchanged. "2024-03-05T10:00:00+02:00" becomes
    // "2024-03-05 08:00:00.000", which `parse_date` reads back as the same instant.
    if (auto date = parse_date(text)) text = mac_date(*date);
  } else if (table == "transcriptions" && column == "session_id") {
    text = unicode::ascii_lower(text);
  }
  return nlohmann::ordered_json(std::move(text));
}

std::expected<sqlite::Value, SyncError> sql_from_field(const nlohmann::ordered_json& value) {
  using json = nlohmann::ordered_json;
  switch (value.type()) {
    case json::value_t::null: return sqlite::Value(nullptr);
    // SQLite has no boolean type, so a boolean becomes 1 or 0 and would go out again as an
    // integer.
    case json::value_t::boolean: return sqlite::Value(int64_t{value.get<bool>() ? 1 : 0});
    case json::value_t::number_integer: return sqlite::Value(value.get<int64_t>());
    // The JSON parser gives non-negative integers this type, so ordinary counts arrive here. Above
    // 9223372036854775807 the value no longer fits SQLite's integer and becomes a double, which
    // may round it.
    case json::value_t::number_unsigned: {
      auto unsigned_value = value.get<uint64_t>();
      if (unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return sqlite::Value(static_cast<int64_t>(unsigned_value));
      }
      return sqlite::Value(static_cast<double>(unsigned_value));
    }
    case json::value_t::number_float: return sqlite::Value(value.get<double>());
    case json::value_t::string: return sqlite::Value(value.get<std::string>());
    case json::value_t::object:
      // Only an object with exactly this one string member counts as a blob. Other objects, and
      // text that fails to decode, fall through to the error below, as arrays do.
      if (value.size() == 1 && value.contains("$b64") && value["$b64"].is_string()) {
        if (auto bytes = api::b64_decode(value["$b64"].get_ref<const std::string&>())) {
          return sqlite::Value(std::move(*bytes));
        }
      }
      break;
    default: break;
  }
  return std::unexpected(
      SyncError::unexpected_data(fmt::format("field value {} has no SQLite form", compact(value))));
}

namespace {

// Reads exactly `width` ASCII digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t width, int& out) {
  // `pos` moves only on success, but `out` may hold a partial number after a failure.
  if (pos + width > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" and an optional fraction; the rest is left at `pos`.
std::optional<DateTime> date_time(std::string_view text, size_t& pos) {
  int y, mo, d, h, mi, s;
  if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // `ok()` rejects days the calendar lacks, such as 2023-02-29. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 100000 microseconds: ".25" gives 200000 + 50000 = 250000.
    // After six digits the scale is 0, so further digits are consumed but add nothing.
    int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      micros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  return DateTime(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

}  // namespace

std::optional<DateTime> parse_date(std::string_view raw) {
  std::string text(unicode::trim(raw));
  // Index 10 is the place right after "YYYY-MM-DD", so a space there is turned into the separator
  // `date_time` expects.
  if (text.size() >= 11 && text[10] == ' ') text[10] = 'T';
  size_t pos = 0;
  auto local = date_time(text, pos);
  if (!local) return std::nullopt;
  if (pos == text.size()) return local;  // no offset: UTC
  // Nothing may follow the "Z"; trailing text makes the whole date invalid.
  if (text[pos] == 'Z' || text[pos] == 'z') return pos + 1 == text.size() ? local : std::nullopt;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int sign = text[pos] == '+' ? 1 : -1;
  ++pos;
  int oh, om;
  if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) ||
      pos != text.size() || oh > 23 || om > 59) {
    return std::nullopt;
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 10:00 at +02:00 is
  // 08:00, and 10:00 at -02:00 is 12:00.
  return *local - sign * (hours(oh) + minutes(om));
}

std::string mac_date(DateTime time) {
  // `floor` rounds towards the past also before 1970: one microsecond before the epoch becomes
  // 23:59:59.999 of 1969-12-31, where a plain cast would give midnight of 1970-01-01. Flooring to
  // days likewise keeps the time of day non-negative.
  auto ms = floor<milliseconds>(time);
  auto day_start = floor<days>(ms);
  year_month_day ymd(day_start);
  hh_mm_ss<milliseconds> clock(ms - day_start);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

}  // namespace tavrin_sync_core::fields
