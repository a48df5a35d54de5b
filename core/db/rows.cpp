/*
 * Turns rows of a SQLite statement into the program's records. Each reader makes an empty record,
 * chains its column reads through one `Fields` object and asks that object for the result at the
 * end, so a single check covers the whole chain. A read first tries the raw SQLite value and falls
 * back to the row's checked reader, which supplies the error text. Small tables are read by column
 * name, while the transcription readers take an array of columns that can be resolved once and
 * reused for the rows of one statement. Repeated texts are shared through a small cache kept per
 * thread.
 */
#include "core/db/rows.h"

#include <unordered_map>
#include <utility>

namespace tavrin_core::db {

namespace {

// Reads fields by column, choosing the column reader by the field's type,
// and keeps the first failure.
class Fields {
 public:
  explicit Fields(const sqlite::Row& row) : row_(row) {}

  // Each read takes a resolved column's value straight from the row when
  // it is of the field's kind; anything else (an unresolved column, a NULL
  // where none may be, another kind, a damaged time) goes through the
  // row's checked reader, which names what is wrong.
  template <typename T>
  Fields& read(const sqlite::Column& column, T& into) {
    // After a failure the remaining reads of the chain do nothing, so the error reported is that
    // of the earliest bad column and later fields keep their initial values.
    if (error_) return *this;
    if (auto* value = row_.resolved_value(column); value && take_value(value, into)) return *this;
    return read_checked(column, into);
  }
  // As a plain overload this is preferred to the template for a PromptReasoning field. It reads
  // the column as text, so a NULL or a value of another kind fails like any text field, and the
  // normalized form is assigned only when no error is held.
  Fields& read(const sqlite::Column& column, models::PromptReasoning& into) {
    std::string stored;
    read(column, stored);
    if (!error_) into = models::PromptReasoning::normalized(stored);
    return *this;
  }

  template <typename T>
  sqlite::Result<T> result(T value) {
    // The error is moved out, so the result is to be taken once, at the end of the chain.
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }
  sqlite::Result<void> result() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  Fields& fail(DbError error) {
    error_ = std::move(error);
    return *this;
  }

  template <typename T>
  Fields& take(sqlite::Result<T> value, T& into) {
    // The value was already fetched when this is called; the test keeps an earlier error from
    // being replaced by a later one.
    if (error_) return *this;
    if (!value) return fail(std::move(value.error()));
    into = std::move(*value);
    return *this;
  }

  // The value into the field when it is of the field's kind.
  static bool take_value(sqlite3_value* value, std::string& into) {
    // The stored type is tested before the value is read, so a number is not turned into text: an
    // integer 5 in a text column gives false and goes on to the checked reader. The other
    // overloads follow the same pattern, and false means "not taken", not yet an error.
    if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
    into.assign(sqlite::value_text(value));
    return true;
  }
  static bool take_value(sqlite3_value* value, models::PackedText& into) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
    into = models::PackedText(sqlite::value_text(value));
    return true;
  }
  static bool take_value(sqlite3_value* value, std::optional<std::string>& into) {
    switch (sqlite3_value_type(value)) {
      case SQLITE_TEXT: into.emplace(sqlite::value_text(value)); return true;
      // NULL becomes an absent value, while an empty text stays a present, empty string.
      case SQLITE_NULL: into.reset(); return true;
      default: return false;
    }
  }
  static bool take_value(sqlite3_value* value, models::SharedText& into) {
    switch (sqlite3_value_type(value)) {
      case SQLITE_TEXT: into = shared(sqlite::value_text(value)); return true;
      case SQLITE_NULL: into = std::nullopt; return true;
      default: return false;
    }
  }
  static bool take_value(sqlite3_value* value, int64_t& into) {
    if (sqlite3_value_type(value) != SQLITE_INTEGER) return false;
    into = sqlite3_value_int64(value);
    return true;
  }
  static bool take_value(sqlite3_value* value, bool& into) {
    if (sqlite3_value_type(value) != SQLITE_INTEGER) return false;
    // Any integer other than 0 counts as true, so a stored 2 reads as true.
    into = sqlite3_value_int64(value) != 0;
    return true;
  }
  static bool take_value(sqlite3_value* value, std::optional<double>& into) {
    switch (sqlite3_value_type(value)) {
      case SQLITE_FLOAT:
      // Whole numbers are accepted for a real field, so a stored integer 3 reads as 3.0.
      case SQLITE_INTEGER: into = sqlite3_value_double(value); return true;
      case SQLITE_NULL: into.reset(); return true;
      default: return false;
    }
  }
  static bool take_value(sqlite3_value* value, support::UtcTime& into) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
    auto parsed = support::parse_db_time(sqlite::value_text(value));
    // A text that does not parse leaves `into` alone and gives false; the checked reader then
    // reports the damaged time.
    if (parsed) into = *parsed;
    return parsed.has_value();
  }
  static bool take_value(sqlite3_value* value, std::optional<support::UtcTime>& into) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
      into.reset();
      return true;
    }
    support::UtcTime time;
    // Only NULL gives an absent time. A text that cannot be parsed is refused rather than treated
    // as missing.
    if (!take_value(value, time)) return false;
    into = time;
    return true;
  }

  // These overloads are the slow path and the only source of errors here. Each field type needs
  // both a take_value and a read_checked overload, since `read` picks them by the type of the
  // field.
  Fields& read_checked(const sqlite::Column& column, std::string& into) {
    auto text = row_.text_view(column);
    if (!text) return fail(text.error());
    into.assign(*text);
    return *this;
  }
  Fields& read_checked(const sqlite::Column& column, models::PackedText& into) {
    auto text = row_.text_view(column);
    if (!text) return fail(text.error());
    into = models::PackedText(*text);
    return *this;
  }
  Fields& read_checked(const sqlite::Column& column, std::optional<std::string>& into) {
    auto text = row_.optional_text_view(column);
    if (!text) return fail(text.error());
    if (*text) {
      into.emplace(**text);
    } else {
      into.reset();
    }
    return *this;
  }
  Fields& read_checked(const sqlite::Column& column, models::SharedText& into) {
    auto text = row_.optional_text_view(column);
    if (!text) return fail(text.error());
    into = *text ? shared(**text) : models::SharedText();
    return *this;
  }
  Fields& read_checked(const sqlite::Column& column, int64_t& into) {
    return take(row_.integer(column), into);
  }
  Fields& read_checked(const sqlite::Column& column, bool& into) { return take(row_.boolean(column), into); }
  Fields& read_checked(const sqlite::Column& column, std::optional<double>& into) {
    return take(row_.optional_real(column), into);
  }
  Fields& read_checked(const sqlite::Column& column, support::UtcTime& into) {
    return take(row_.time(column), into);
  }
  Fields& read_checked(const sqlite::Column& column, std::optional<support::UtcTime>& into) {
    return take(row_.optional_time(column), into);
  }

  // The text as the rows this thread read last hold it: a list's rows
  // mostly repeat a few application and prompt names and session ids.
  static models::SharedText shared(std::string_view text) {
    struct Hash {
      using is_transparent = void;
      // Together with `is_transparent` and `std::equal_to<>`, this lets the map be searched with a
      // string_view, so a text that is already kept is found without building a std::string.
      size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    constexpr size_t kKept = 256;
    // One map per thread, so lists read in parts on several threads need no lock here.
    thread_local std::unordered_map<std::string, models::SharedText, Hash, std::equal_to<>> recent;
    if (auto it = recent.find(text); it != recent.end()) return it->second;
    // The map is emptied whole rather than trimmed: with 256 texts kept, the next new one clears
    // them all and is then stored as the only entry. This bounds the memory when a column holds
    // many different texts.
    if (recent.size() >= kKept) recent.clear();
    models::SharedText made{std::string(text)};
    recent.emplace(std::string(text), made);
    return made;
  }

  // Held by reference, so a `Fields` must not outlive its row.
  const sqlite::Row& row_;
  std::optional<DbError> error_;
};

}  // namespace

sqlite::Result<models::Prompt> prompt_from_row(const sqlite::Row& row) {
  models::Prompt p;
  Fields f(row);
  // The columns are given by name and found on each row, so the order of the reads need not match
  // the table. It does decide which error is reported when several columns are bad.
  f.read("id", p.id)
      .read("name", p.name)
      .read("instructions", p.instructions)
      .read("prompt", p.prompt)
      .read("reasoning", p.reasoning)
      .read("usage", p.usage)
      .read("isPinned", p.isPinned)
      .read("optimized", p.optimized)
      .read("reasoningAutoFingerprint", p.reasoningAutoFingerprint)
      .read("onlyWhenAsked", p.onlyWhenAsked);
  return f.result(std::move(p));
}

sqlite::Result<models::DictionaryEntry> dictionary_entry_from_row(const sqlite::Row& row) {
  models::DictionaryEntry e;
  Fields f(row);
  f.read("id", e.id)
      .read("findText", e.findText)
      .read("replaceText", e.replaceText)
      .read("isRegex", e.isRegex)
      .read("isCaseSensitive", e.isCaseSensitive)
      .read("isSmart", e.isSmart);
  return f.result(std::move(e));
}

sqlite::Result<models::AppPromptDefault> app_prompt_default_from_row(const sqlite::Row& row) {
  models::AppPromptDefault d;
  Fields f(row);
  f.read("id", d.id)
      .read("appName", d.appName)
      .read("bundleIdentifier", d.bundleIdentifier)
      .read("appPath", d.appPath)
      .read("dictationPromptId", d.dictationPromptId)
      .read("anchoredPromptId", d.anchoredPromptId)
      .read("sessionPromptId", d.sessionPromptId)
      .read("preventAutoPaste", d.preventAutoPaste)
      .read("autoPauseDictationSessions", d.autoPauseDictationSessions)
      .read("autoPromptIds", d.autoPromptIds);
  // The record is handed over whole, but comes back only if all ten reads succeeded; otherwise the
  // caller gets the error and the partly filled record is dropped.
  return f.result(std::move(d));
}

sqlite::Result<models::TavrinSession> session_from_row(const sqlite::Row& row) {
  models::TavrinSession s;
  Fields f(row);
  // The end time, the duration and the summary fields may be NULL only where the record's field is
  // optional; the field's type, not this list, decides that.
  f.read("id", s.id)
      .read("title", s.title)
      .read("createdAt", s.createdAt)
      .read("updatedAt", s.updatedAt)
      .read("endedAt", s.endedAt)
      .read("duration", s.duration)
      .read("summary_headline", s.summary_headline)
      .read("summary_text", s.summary_text)
      .read("summary_key_topics_json", s.summary_key_topics_json)
      .read("summary_action_items_json", s.summary_action_items_json)
      .read("summary_confidence", s.summary_confidence)
      .read("summary_updated_at", s.summary_updated_at);
  return f.result(std::move(s));
}

namespace {

// The columns of `names`, resolved on `row` when given.
template <size_t N>
std::array<sqlite::Column, N> columns_named(const std::array<std::string_view, N>& names,
                                            const sqlite::Row* row) {
  // The index pack builds the array straight from the names, one Column for each, so the result
  // keeps the order of `names`. The readers below depend on that order.
  auto columns = [&]<size_t... I>(std::index_sequence<I...>) {
    return std::array<sqlite::Column, N>{sqlite::Column(names[I])...};
  }
  (std::make_index_sequence<N>());
  // Without a row the columns carry just their names and each read looks them up. With a row they
  // are tied to that row's statement and must not be used with another.
  if (row)
    for (auto& column : columns) column = row->resolve(column.name);
  return columns;
}

}  // namespace

TranscriptionColumns transcription_columns(const sqlite::Row* row) {
  return columns_named(TRANSCRIPTION_COLUMNS, row);
}

sqlite::Result<void> read_transcription(const sqlite::Row& row, const TranscriptionColumns& c,
                                        models::Transcription& t) {
  Fields f(row);
  // The indexes are positions in TRANSCRIPTION_COLUMNS: c[0] is "id", c[3] is "createdAt" and
  // c[20] is "auto_prompt_probability". Inserting a name in the middle of that array shifts the
  // later indexes, so both have to change together.
  f.read(c[0], t.id)
      .read(c[1], t.message)
      .read(c[2], t.messageRaw)
      .read(c[3], t.createdAt)
      .read(c[4], t.processing_time)
      .read(c[5], t.mode_name)
      .read(c[6], t.language)
      .read(c[7], t.status)
      .read(c[8], t.audioFilePath)
      .read(c[9], t.recording_duration)
      .read(c[10], t.source_app_name)
      .read(c[11], t.source_bundle_identifier)
      .read(c[12], t.source_app_path)
      .read(c[13], t.session_id)
      .read(c[14], t.route_kind)
      .read(c[15], t.route_action)
      .read(c[16], t.route_confidence)
      .read(c[17], t.use_for_session_context)
      .read(c[18], t.use_for_session_summary)
      .read(c[19], t.auto_prompt_id)
      .read(c[20], t.auto_prompt_probability);
  return f.result();
}

sqlite::Result<models::Transcription> transcription_from_row(const sqlite::Row& row) {
  models::Transcription t;
  // Uses columns by name, which spares the caller any setup but repeats the lookup for each row.
  // Reading a long list goes through read_transcription with resolved columns instead.
  if (auto read = read_transcription(row, transcription_columns(), t); !read)
    return std::unexpected(read.error());
  return t;
}

TranscriptionListColumns transcription_list_columns(const sqlite::Row* row) {
  return columns_named(TRANSCRIPTION_LIST_COLUMNS, row);
}

sqlite::Result<void> read_transcription_list_item(const sqlite::Row& row, const TranscriptionListColumns& c,
                                                  models::TranscriptionListItem& t) {
  Fields f(row);
  // These indexes belong to TRANSCRIPTION_LIST_COLUMNS and differ from the full record's: c[4] is
  // "mode_name" here but "processing_time" there. Passing the wrong kind of array does not
  // compile, as the two differ in length.
  f.read(c[0], t.id)
      .read(c[1], t.message)
      .read(c[2], t.messageRaw)
      .read(c[3], t.createdAt)
      .read(c[4], t.mode_name)
      .read(c[5], t.status)
      .read(c[6], t.recording_duration)
      .read(c[7], t.source_app_name)
      .read(c[8], t.session_id)
      .read(c[9], t.source_bundle_identifier)
      .read(c[10], t.source_app_path)
      .read(c[11], t.use_for_session_summary);
  return f.result();
}

}  // namespace tavrin_core::db
