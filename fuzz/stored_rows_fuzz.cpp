// Rows as the store can hold them (a synced record or an imported backup
// sets any value of any kind), written into a real SQLite database, read by
// the core's row readers and taken in by the interface's checks, then shown
// as the pages show them: the statistics, the Home figures, the lists, the
// session rows and the dates. Every figure is a plain number within bounds,
// the totals agree with the rows, and no conversion leaves its range.
//
// Input: rows, each a kind byte (transcription, session, prompt) and then
// one value per column: a byte choosing its form (a plausible value of the
// column, a hostile number, any integer, any double by its bits, any text,
// a blob or NULL) and the bytes of that form.
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/rows.h"
#include "core/db/sqlite.h"
#include "core/models.h"
#include "interface/app/stored_values.h"
#include "interface/features/home/ranking.h"
#include "interface/features/kit/date_format.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/features/kit/stats/words.h"
#include "interface/features/kit/transcription/detail_metadata.h"
#include "interface/features/kit/transcription/list_model.h"
#include "interface/features/sessions/list_model.h"
#include "interface/features/stats/snapshot.h"

namespace {

namespace models = tavrin_core::models;
namespace sqlite = tavrin_core::db::sqlite;
namespace stored = tavrin::state::stored;
namespace tr = tavrin::features::transcriptions;
namespace stats = tavrin::features::stats;
namespace sessions = tavrin::features::sessions::list_model;

// Aborting, unlike assert, does not depend on NDEBUG, so a broken rule stops the fuzzer in any
// build.
void check(bool holds) {
  if (!holds) std::abort();
}

// Takes the fuzz bytes from the front without owning them. Each read moves data and size together,
// so the order of the reads is the input format.
struct Input {
  const uint8_t* data;
  std::size_t size;

  bool empty() const { return size == 0; }
  uint8_t byte() {
    // Past the end the bytes read as zero, so a row begun with the last byte still gets a value in
    // all its columns.
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // The first byte ends up highest. An input that ends early leaves zeros in the low bytes: a lone
  // 01 gives 1 << 56.
  uint64_t word() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | byte();
    return value;
  }
  std::string text(std::size_t longest) {
    // min takes size by reference, so it compares with what is left after byte() has taken the
    // length byte, and the copy cannot run past the input. With longest 12, a length byte of 200
    // gives 200 % 13 = 5.
    std::size_t length = std::min<std::size_t>(byte() % (longest + 1), size);
    std::string out(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return out;
  }
};

// The kind steers only which plausible value bind makes; a value of another kind can still land in
// any column.
enum class Kind { Text, Time, Real, Integer, Flag };
struct Column {
  const char* name;
  Kind kind;
};

// create and insert walk the same array and the INSERT gives its values by position, so the order
// here is the order in the table. bind picks values by the names "id", "message", "status" and
// "session_id", so renaming one of these changes what it gets.
constexpr std::array kTranscription = {
    Column{"id", Kind::Text},
    Column{"message", Kind::Text},
    Column{"messageRaw", Kind::Text},
    Column{"createdAt", Kind::Time},
    Column{"processing_time", Kind::Real},
    Column{"mode_name", Kind::Text},
    Column{"language", Kind::Text},
    Column{"status", Kind::Text},
    Column{"audioFilePath", Kind::Text},
    Column{"recording_duration", Kind::Real},
    Column{"source_app_name", Kind::Text},
    Column{"source_bundle_identifier", Kind::Text},
    Column{"source_app_path", Kind::Text},
    Column{"session_id", Kind::Text},
    Column{"route_kind", Kind::Text},
    Column{"route_action", Kind::Text},
    Column{"route_confidence", Kind::Real},
    Column{"use_for_session_context", Kind::Flag},
    Column{"use_for_session_summary", Kind::Flag},
    Column{"auto_prompt_id", Kind::Text},
    Column{"auto_prompt_probability", Kind::Real},
};
constexpr std::array kSession = {
    Column{"id", Kind::Text},
    Column{"title", Kind::Text},
    Column{"createdAt", Kind::Time},
    Column{"updatedAt", Kind::Time},
    Column{"endedAt", Kind::Time},
    Column{"duration", Kind::Real},
    Column{"summary_headline", Kind::Text},
    Column{"summary_text", Kind::Text},
    Column{"summary_key_topics_json", Kind::Text},
    Column{"summary_action_items_json", Kind::Text},
    Column{"summary_confidence", Kind::Real},
    Column{"summary_updated_at", Kind::Time},
};
constexpr std::array kPrompt = {
    Column{"id", Kind::Text},
    Column{"name", Kind::Text},
    Column{"instructions", Kind::Text},
    Column{"prompt", Kind::Text},
    Column{"reasoning", Kind::Text},
    Column{"usage", Kind::Integer},
    Column{"isPinned", Kind::Flag},
    Column{"optimized", Kind::Flag},
    Column{"reasoningAutoFingerprint", Kind::Text},
    Column{"onlyWhenAsked", Kind::Flag},
};

// The values sit on edges: 9223372036854775807.0 rounds to 2^63, one past the largest int64_t;
// -0.0 equals 0 but carries a sign; the two made from kLongestSeconds lie on the limit and just
// past it; 59.5 and 3599.5 lie where rounding reaches a full minute or hour.
constexpr double kHostile[] = {1.5e83,
                               -1.5e83,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               1e-300,
                               -0.0,
                               -1,
                               9.3e18,
                               9223372036854775807.0,
                               stored::kLongestSeconds,
                               stored::kLongestSeconds * 1.0000001,
                               0.4999,
                               59.5,
                               3599.5};
// A zero byte picks the first entry, so an input that has run out gives the smallest int64_t, not
// a harmless count.
constexpr int64_t kHostileCounts[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                      std::numeric_limits<int64_t>::max()};

// A time in the stored form: mostly a valid one from 1678 to 2261 with any
// offset (some of them past what the core keeps), else any digits.
std::string stored_time(Input& in) {
  // One word supplies all the fields: each divisor is the product of the ranges before it (584 *
  // 12 = 7008, times 28 = 196224, and so on). Days stop at 28 so that they exist in every month. A
  // zero word gives 1678-01-01 00:00:00.000+00:00.
  const uint64_t w = in.word();
  unsigned year = 1678 + w % 584, month = 1 + w / 584 % 12, day = 1 + w / 7008 % 28, hour = w / 196224 % 24,
           minute = w / 4709376 % 60, second = w / 282562560 % 60, offset_hours = w >> 52 & 15,
           offset_minutes = w >> 56 & 31;
  // One word in eight has its top three bits set. Month, day and hour then run from 0 to 99, so
  // impossible dates reach the readers, yet each field still fits its width and the text keeps its
  // shape of 29 characters.
  if (w >> 61 == 7) {  // any digits
    year = w % 10000, month = w / 10000 % 100, day = w / 1000000 % 100, hour = w / 100000000 % 100;
    offset_hours = w >> 52 & 63;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u%c%02u:%02u", year, month, day, hour,
                minute, second, static_cast<unsigned>(w >> 40 & 1023) % 1000, w & (1ull << 60) ? '-' : '+',
                offset_hours, offset_minutes);
  return text;
}

// One input byte makes up to 255 pieces, so long messages cost little input. Every seventh piece
// is a line feed: a count of 7 gives six words and a line break.
std::string words(Input& in) {
  std::string out;
  const std::size_t count = in.byte();
  for (std::size_t i = 0; i < count; ++i) out += i % 7 == 6 ? "\n" : "word ";
  return out;
}

// One value of `column` bound at `place`.
void bind(sqlite3_stmt* statement, int place, const Column& column, int row, Input& in) {
  // Mostly a value of the column's kind, else any kind.
  const uint8_t form = in.byte();
  // Forms below 160 go to 6, which leaves through default to the plausible values below; the other
  // 96 are shared evenly, 16 for each case. Form 163 gives case 3, a hostile number.
  switch (form < 160 ? 6 : (form - 160) % 6) {
    case 0: sqlite3_bind_null(statement, place); return;
    case 1: sqlite3_bind_int64(statement, place, static_cast<int64_t>(in.word())); return;
    case 2: {
      double value;
      // Any bit pattern can come up, infinities and denormals too; SQLite stores a NaN bound this
      // way as NULL.
      const uint64_t bits = in.word();
      std::memcpy(&value, &bits, sizeof value);
      sqlite3_bind_double(statement, place, value);
      return;
    }
    case 3: sqlite3_bind_double(statement, place, kHostile[in.byte() % std::size(kHostile)]); return;
    case 4: {
      auto text = in.text(64);
      // SQLITE_TRANSIENT has SQLite copy the bytes now, as text is gone before insert runs the
      // statement. The bytes need not be valid UTF-8 and can hold zeros.
      sqlite3_bind_text(statement, place, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return;
    }
    case 5: {
      auto blob = in.text(16);
      sqlite3_bind_blob(statement, place, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      return;
    }
    default: break;
  }
  std::string text;
  switch (column.kind) {
    case Kind::Time: text = stored_time(in); break;
    case Kind::Real: {
      // Odd bytes give a hostile number even in this plausible form: 7 picks entry 3, minus
      // infinity. Even bytes give 0 to 63.5 in steps of 0.5.
      const uint8_t value = in.byte();
      sqlite3_bind_double(
          statement, place,
          value & 1 ? kHostile[value / 2 % std::size(kHostile)] : static_cast<double>(value) / 4);
      return;
    }
    case Kind::Integer:
      sqlite3_bind_int64(statement, place, kHostileCounts[in.byte() % std::size(kHostileCounts)]);
      return;
    case Kind::Flag: sqlite3_bind_int64(statement, place, in.byte() & 1); return;
    case Kind::Text:
      // The status comes from a bit of form and not from a new byte; form 0, which an ended input
      // gives, means "failed".
      if (std::strcmp(column.name, "id") == 0)
        text = "ID" + std::to_string(row);
      else if (std::strcmp(column.name, "message") == 0)
        text = words(in);
      else if (std::strcmp(column.name, "status") == 0)
        text = form & 16 ? "completed" : "failed";
      else if (std::strcmp(column.name, "session_id") == 0)
        text = "s" + std::to_string(in.byte() % 4);
      else
        text = in.text(12);
      break;
  }
  // A session's id is what its transcriptions name.
  if (column.kind == Kind::Text && std::strcmp(column.name, "id") == 0 && form & 32)
    text = "S" + std::to_string(row % 4);
  sqlite3_bind_text(statement, place, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

template <std::size_t N>
void create(const sqlite::Connection& db, const char* table, const std::array<Column, N>& columns) {
  // Columns are declared by name only, with no type and no key. SQLite then converts nothing on
  // insert, so the text "1" stays text, and rows with the same id can stand side by side.
  std::string sql = std::string("CREATE TABLE \"") + table + "\" (";
  for (std::size_t i = 0; i < N; ++i) sql += std::string(i ? ", \"" : "\"") + columns[i].name + "\"";
  check(db.execute_batch((sql + ")").c_str()).has_value());
}

template <std::size_t N>
void insert(const sqlite::Connection& db, const char* table, const std::array<Column, N>& columns, int row,
            Input& in) {
  // The statement names no columns, so columns has to be the array the table was created from.
  // SQLite numbers its parameters from 1, hence the i + 1 below.
  std::string sql = std::string("INSERT INTO \"") + table + "\" VALUES (";
  for (std::size_t i = 0; i < N; ++i) sql += i ? ", ?" : "?";
  auto statement = db.prepare(sql + ")");
  check(statement.has_value());
  for (std::size_t i = 0; i < N; ++i) bind(statement->get(), static_cast<int>(i + 1), columns[i], row, in);
  check(statement->run().has_value());
}

// Every row the readers accept, as the interface takes it in.
template <class T, class Read>
std::vector<T> read_all(const sqlite::Connection& db, const char* table, Read read) {
  std::vector<T> out;
  auto statement = db.prepare(std::string("SELECT * FROM \"") + table + "\"");
  check(statement.has_value());
  while (true) {
    auto stepped = statement->step();
    check(stepped.has_value());
    if (!*stepped) break;
    sqlite::Row row(*statement);
    T record{};
    // A row the reader refuses is a valid outcome and is skipped; a failing step is not, and
    // aborts.
    if (!read(row, record)) continue;
    // This is the interface's check, not the aborting helper above. It runs before the record is
    // kept, so the bounds tested later describe its outcome.
    stored::check(record);
    out.push_back(std::move(record));
  }
  return out;
}

bool shown_seconds(const std::optional<double>& seconds) {
  // A missing value passes. NaN fails the comparisons, but -0.0 passes them, so signbit is what
  // refuses it.
  return !seconds || (*seconds >= 0 && *seconds <= stored::kLongestSeconds && !std::signbit(*seconds));
}

// A figure as the pages print it: digits, with the separators and units given.
bool plain_figure(std::string_view text, std::string_view allowed) {
  // allowed is a set of characters, not a pattern: with "hm" both "1h5m" and "h" pass. Texts such
  // as "-5", "inf" or "1e+30" do not.
  if (text.empty()) return false;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && allowed.find(c) == std::string_view::npos) return false;
  return true;
}

bool valid_date(const tr::CivilDate& d) {
  // The month is tested first so that days_in_month is asked only about months 1 to 12.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= tr::CivilDate::days_in_month(d.year, d.month);
}

// seconds can lie after now, since the two come from unrelated input bytes; even then the relative
// text must carry no minus sign.
void check_dates(int64_t seconds, int64_t now) {
  const auto local = tr::LocalTime::from_unix(seconds);
  check(local.second_of_day < 86400 && valid_date(local.date));
  check(!tr::date_format::detail_date(local).empty());
  check(!tr::date_format::metadata_date(local).empty());
  check(!tr::date_format::compact_detail_date(local).empty());
  const auto relative = tr::date_format::relative(seconds, now);
  check(!relative.empty() && relative.find('-') == std::string::npos);
  check(!tr::date_format::relative_named(seconds, now).empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with a half-hour offset and summer time.
  setenv("TZ", "America/St_Johns", 1);
  // Changing the variable alone may not reach a zone the C library has already loaded; tzset makes
  // it read TZ again. Results then do not depend on the machine's own zone.
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  // A new in-memory database for each input carries no rows over, so a failing input fails again
  // on its own.
  auto opened = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  check(opened.has_value());
  const auto& db = *opened;
  // All three tables exist before the first row, so an input with no rows still runs the checks
  // below, on empty lists.
  create(db, "transcriptions", kTranscription);
  create(db, "sessions", kSession);
  create(db, "prompts", kPrompt);
  // The wall clock: any time from 1970 on, as unix_now gives it.
  const int64_t now = static_cast<int64_t>(in.word() % (int64_t{1} << 36));
  // row counts across the three tables, so a plain "ID" number is not used twice. The limit of 48
  // bounds the work of one input.
  for (int row = 0; !in.empty() && row < 48; ++row) {
    switch (in.byte() % 3) {
      case 0: insert(db, "transcriptions", kTranscription, row, in); break;
      case 1: insert(db, "sessions", kSession, row, in); break;
      default: insert(db, "prompts", kPrompt, row, in); break;
    }
  }

  // The column places are looked up on the first row and reused, which holds because the rows of a
  // pass come from one SELECT. List items and full records read the same table in separate passes
  // and keep separate places.
  std::optional<tavrin_core::db::TranscriptionListColumns> list_columns;
  std::optional<tavrin_core::db::TranscriptionColumns> record_columns;
  auto items =
      read_all<models::TranscriptionListItem>(db, "transcriptions", [&](const sqlite::Row& row, auto& item) {
        if (!list_columns) list_columns = tavrin_core::db::transcription_list_columns(&row);
        return tavrin_core::db::read_transcription_list_item(row, *list_columns, item).has_value();
      });
  auto records =
      read_all<models::Transcription>(db, "transcriptions", [&](const sqlite::Row& row, auto& record) {
        if (!record_columns) record_columns = tavrin_core::db::transcription_columns(&row);
        return tavrin_core::db::read_transcription(row, *record_columns, record).has_value();
      });
  // On an error s stays as it was and false makes read_all skip the row.
  auto stored_sessions = read_all<models::TavrinSession>(db, "sessions", [](const sqlite::Row& row, auto& s) {
    auto read = tavrin_core::db::session_from_row(row);
    if (read) s = std::move(*read);
    return read.has_value();
  });
  auto prompts = read_all<models::Prompt>(db, "prompts", [](const sqlite::Row& row, auto& p) {
    auto read = tavrin_core::db::prompt_from_row(row);
    if (read) p = std::move(*read);
    return read.has_value();
  });

  // What passed the checks is within bounds.
  for (const auto& item : items) check(shown_seconds(item.recording_duration));
  for (const auto& record : records)
    check(shown_seconds(record.recording_duration) && shown_seconds(record.processing_time));
  for (const auto& session : stored_sessions) check(shown_seconds(session.duration));
  // bind stores counts down to the smallest int64_t, so this holds only if negative ones are
  // raised or refused on the way in.
  for (const auto& prompt : prompts) check(prompt.usage >= 0);

  const tr::CivilDate today = tr::LocalTime::from_unix(now).date;

  // The Stats page and the Home figures.
  const auto snapshot = stats::StatsSnapshot::create(items, today);
  std::uint64_t completed = 0, total_words = 0;
  // The comma puts both updates under the one if, so an item that is not completed adds to neither
  // total.
  for (const auto& item : items)
    if (item.status == "completed") ++completed, total_words += stats::word_count(item.message);
  check(snapshot.transcription_count == completed && snapshot.total_words == total_words);
  check(snapshot.metrics.size() == 5);
  check(plain_figure(snapshot.time_saved, "hm") && snapshot.metrics[0].value == snapshot.time_saved);
  // Only this metric may show "--" in place of a figure; the ones after it may hold thousands
  // commas.
  check(snapshot.metrics[1].value == "--" || plain_figure(snapshot.metrics[1].value, ""));
  for (std::size_t i = 2; i < snapshot.metrics.size(); ++i)
    check(plain_figure(snapshot.metrics[i].value, ","));
  check(snapshot.activity.size() == stats::StatsSnapshot::kActivityDays &&
        snapshot.activity.back().is_today && snapshot.activity.back().date == today);
  std::uint64_t shown = 0;
  for (const auto& day : snapshot.activity) shown += day.words;
  // At most, not equal: words from days outside the activity's span are in the total only.
  check(shown <= total_words);
  check(snapshot.top_apps.size() <= stats::StatsSnapshot::kTopApps);
  // Each is summed on its own: the same words can be in both the week and the month, so a joint
  // sum could pass the total.
  for (const auto* points : {&snapshot.week, &snapshot.month}) {
    std::uint64_t sum = 0;
    for (const auto& point : *points) sum += point.words;
    check(sum <= total_words);
  }
  for (auto range : {stats::TimeRange::Week, stats::TimeRange::Month}) {
    const auto summary = stats::UsageSummary::create(items, range, today);
    check(summary.transcription_count <= completed && summary.total_words <= total_words);
    // The division is in whole numbers: 7 words in 2 transcriptions average 3. Without
    // transcriptions the average is 0 and nothing is divided by zero.
    check(summary.average_words ==
          (summary.transcription_count == 0 ? 0 : summary.total_words / summary.transcription_count));
  }
  const auto top = tavrin::features::home::top_prompts(prompts);
  check(top.size() <= 5 && top.size() <= prompts.size());
  // Equal neighbours pass, since prompts can share a usage. Starting at 1 leaves a list of none or
  // one with nothing to compare.
  for (std::size_t i = 1; i < top.size(); ++i) check(top[i - 1].usage >= top[i].usage);

  // The transcription list and the detail's figures.
  const auto list = tr::list_model::TranscriptionListPresentation::build(items, {}, today);
  // An item adds at most kLongestSeconds, so two items reach no more than twice that, and an empty
  // list must give 0.
  check(list.total_count == items.size() && std::isfinite(list.total_duration) && list.total_duration >= 0 &&
        list.total_duration <= stored::kLongestSeconds * static_cast<double>(items.size()));
  for (const auto& record : records) {
    const auto text = tr::detail::metadata::processing_time(record.processing_time);
    check(text == "Not available" || plain_figure(text, ". ms"));
    (void)tr::detail::metadata::created_date(record.createdAt);
    check_dates(tr::unix_seconds_of(record.createdAt), now);
  }

  // The session list: its rows, sections and summary.
  const auto visible = sessions::sessions_by_most_recent_update(stored_sessions);
  const auto summary = sessions::SessionListSummary::build(visible, items);
  check(summary.session_count == visible.size() && std::isfinite(summary.total_duration) &&
        summary.total_duration >= 0);
  check(summary.text().find('-') == std::string::npos);
  const auto index = sessions::TranscriptionsBySession::build(items);
  for (const auto* session : visible) {
    const double seconds = index.displayed_duration(*session);
    // The max with 1 leaves room for a session's own duration when there are no transcriptions;
    // the bound would otherwise be 0.
    check(std::isfinite(seconds) && seconds >= 0 &&
          seconds <= stored::kLongestSeconds * static_cast<double>(std::max<std::size_t>(items.size(), 1)));
    // The index and the version over all items must agree exactly, with no tolerance. Sums of
    // doubles depend on their order, so a change to the order in one of them can break this.
    check(seconds == sessions::displayed_duration(*session, items));
    check(plain_figure(sessions::duration_text(seconds), ":"));
    (void)sessions::row_meta(index.count_of(*session), *session);
    (void)sessions::run_times_text(*session);
    const auto updated = tr::unix_seconds_of(session->updatedAt);
    // A session can be updated on a day after today, and it still needs a title.
    check(!sessions::section_title(tr::LocalTime::from_unix(updated).date, today).empty());
    check_dates(updated, now);
  }
  return 0;
}
