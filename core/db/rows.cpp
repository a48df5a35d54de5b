#include "core/db/rows.h"

namespace tavrin_core::db {

namespace {

// Reads fields by column, choosing the column reader by the field's type,
// and keeps the first failure.
class Fields {
 public:
  explicit Fields(const sqlite::Row& row) : row_(row) {}

  // Texts are copied straight from the row into the field.
  Fields& read(std::string_view column, std::string& into) {
    if (error_) return *this;
    auto text = row_.text_view(column);
    if (!text) return fail(text.error());
    into.assign(*text);
    return *this;
  }
  Fields& read(std::string_view column, std::optional<std::string>& into) {
    if (error_) return *this;
    auto text = row_.optional_text_view(column);
    if (!text) return fail(text.error());
    if (*text) {
      into.emplace(**text);
    } else {
      into.reset();
    }
    return *this;
  }
  Fields& read(std::string_view column, int64_t& into) { return take(row_.integer(column), into); }
  Fields& read(std::string_view column, bool& into) { return take(row_.boolean(column), into); }
  Fields& read(std::string_view column, std::optional<double>& into) {
    return take(row_.optional_real(column), into);
  }
  Fields& read(std::string_view column, support::UtcTime& into) { return take(row_.time(column), into); }
  Fields& read(std::string_view column, std::optional<support::UtcTime>& into) {
    return take(row_.optional_time(column), into);
  }
  Fields& read(std::string_view column, models::PromptReasoning& into) {
    std::string stored;
    read(column, stored);
    if (!error_) into = models::PromptReasoning::normalized(stored);
    return *this;
  }

  template <typename T>
  sqlite::Result<T> result(T value) {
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
    if (error_) return *this;
    if (!value) return fail(std::move(value.error()));
    into = std::move(*value);
    return *this;
  }

  const sqlite::Row& row_;
  std::optional<DbError> error_;
};

}  // namespace

sqlite::Result<models::Prompt> prompt_from_row(const sqlite::Row& row) {
  models::Prompt p;
  Fields f(row);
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
  return f.result(std::move(d));
}

sqlite::Result<models::TavrinSession> session_from_row(const sqlite::Row& row) {
  models::TavrinSession s;
  Fields f(row);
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

sqlite::Result<void> read_transcription(const sqlite::Row& row, models::Transcription& t) {
  Fields f(row);
  f.read("id", t.id)
      .read("message", t.message)
      .read("messageRaw", t.messageRaw)
      .read("createdAt", t.createdAt)
      .read("processing_time", t.processing_time)
      .read("mode_name", t.mode_name)
      .read("language", t.language)
      .read("status", t.status)
      .read("audioFilePath", t.audioFilePath)
      .read("recording_duration", t.recording_duration)
      .read("source_app_name", t.source_app_name)
      .read("source_bundle_identifier", t.source_bundle_identifier)
      .read("source_app_path", t.source_app_path)
      .read("session_id", t.session_id)
      .read("route_kind", t.route_kind)
      .read("route_action", t.route_action)
      .read("route_confidence", t.route_confidence)
      .read("use_for_session_context", t.use_for_session_context)
      .read("use_for_session_summary", t.use_for_session_summary)
      .read("auto_prompt_id", t.auto_prompt_id)
      .read("auto_prompt_probability", t.auto_prompt_probability);
  return f.result();
}

sqlite::Result<models::Transcription> transcription_from_row(const sqlite::Row& row) {
  models::Transcription t;
  if (auto read = read_transcription(row, t); !read) return std::unexpected(read.error());
  return t;
}

}  // namespace tavrin_core::db
