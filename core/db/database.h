#pragma once
// The engine's store: the SQLite file `Tavrin.sqlite` with its fixed schema and
// the operations on the five record tables. One connection sits behind one
// lock; every operation is synchronous, takes the lock for its whole run and
// returns its result or the database error. Identifier lookups ignore ASCII
// letter case, while the primary keys compare exactly.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/error.h"
#include "core/models.h"

namespace tavrin_core::db {

template <typename T>
using DbResult = std::expected<T, DbError>;

// The file name of the store inside the data folder.
inline constexpr std::string_view DATABASE_FILE_NAME = "Tavrin.sqlite";

// Bound identifiers per statement of a deletion by identifiers.
inline constexpr size_t DELETE_BATCH_SIZE = 250;

// The end of a dictation session: when it ended and how long it ran (seconds).
struct SessionEnded {
  support::UtcTime endedAt{};
  double duration = 0;

  bool operator==(const SessionEnded&) const = default;
};

// The stored name of a record table ("dictionary_entries").
std::string_view table_name(models::DataTable table);

// `n` question marks joined by ", " (n at least 1).
std::string placeholders(size_t n);

class Database {
 public:
  // Opens or creates the file (and its folder) in write-ahead-log mode with a
  // 5-second busy timeout, and creates any missing table or index.
  static DbResult<Database> open(const std::filesystem::path& path);

  // Copies the whole database at `source` (which must exist) over
  // `destination` with SQLite's online backup, 100 pages a step. A busy or
  // locked source or destination fails at once.
  static DbResult<void> copy_file(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Prompts.
  DbResult<std::optional<models::Prompt>> find_prompt(std::string_view id) const;
  // By name in byte order.
  DbResult<std::vector<models::Prompt>> list_prompts() const;
  // Inserts or updates in place (found by exact id); always marks the prompt
  // for automatic reasoning.
  DbResult<void> save_prompt(const models::Prompt& prompt) const;
  DbResult<void> delete_prompt(std::string_view id) const;
  // Adds one use; the reserved "none" id is never counted.
  DbResult<void> increment_prompt_usage(std::string_view id) const;
  // Inserts the nine built-in prompts, all or none, when the table is empty.
  DbResult<void> seed_default_prompts() const;

  // Dictionary entries, by find text in byte order.
  DbResult<std::vector<models::DictionaryEntry>> list_dictionary_entries() const;
  DbResult<void> save_dictionary_entry(const models::DictionaryEntry& entry) const;
  // True when a stored entry matched.
  DbResult<bool> update_dictionary_entry(const models::DictionaryEntry& entry) const;

  // Per-application defaults, by application name in byte order.
  DbResult<std::vector<models::AppPromptDefault>> list_app_prompt_defaults() const;
  DbResult<void> save_app_prompt_default(const models::AppPromptDefault& value) const;
  DbResult<bool> update_app_prompt_default(const models::AppPromptDefault& value) const;

  // Deletes the rows with these ids in one transaction, all or none.
  DbResult<void> delete_by_ids(models::DataTable table, std::span<const std::string> ids) const;

  // Dictation sessions.
  DbResult<std::optional<models::TavrinSession>> find_session(std::string_view id) const;
  // Most recently updated first.
  DbResult<std::vector<models::TavrinSession>> list_sessions() const;
  // Adds the session row unless one with exactly this id exists, then moves
  // its update time.
  DbResult<void> insert_session_if_needed(std::string_view id, std::string_view title,
                                          support::UtcTime started, support::UtcTime updated,
                                          std::optional<SessionEnded> ended) const;
  DbResult<void> mark_session_in_progress(std::string_view id, support::UtcTime updated) const;
  DbResult<void> complete_session(std::string_view id, support::UtcTime ended, double duration) const;
  // Without a time the update time stays.
  DbResult<void> update_session_title(std::string_view id, std::string_view title,
                                      std::optional<support::UtcTime> updated) const;
  // Writes the six summary fields of the record to the row with its id.
  DbResult<void> save_session_summary(const models::TavrinSession& session) const;
  // Deletes the sessions in one transaction, with their transcriptions or
  // detaching them; gives the audio paths of the deleted transcriptions.
  DbResult<std::vector<std::string>> delete_sessions(std::span<const std::string> ids,
                                                     bool delete_with_transcriptions) const;

  // Transcriptions.
  DbResult<std::optional<models::Transcription>> find_transcription(std::string_view id) const;
  // Newest first.
  DbResult<std::vector<models::Transcription>> list_transcriptions() const;
  // What the list pages show of each, newest first.
  DbResult<std::vector<models::TranscriptionListItem>> list_transcription_items() const;
  DbResult<std::optional<models::Transcription>> latest_transcription() const;
  // Oldest first.
  DbResult<std::vector<models::Transcription>> session_transcriptions(std::string_view session_id) const;
  // Inserts, or rewrites the row with exactly this id.
  DbResult<void> save_transcription(const models::Transcription& transcription) const;
  struct SavedAndCounted {
    DbResult<void> saved;
    DbResult<void> counted;
  };
  // save_transcription and increment_prompt_usage in one commit. A failed
  // count leaves the saved row; a failed save commits nothing and leaves the
  // count to the caller.
  SavedAndCounted save_transcription_counting(const models::Transcription& transcription,
                                              std::string_view prompt_id) const;
  // Rewrites stored rows only; true when one matched.
  DbResult<bool> update_transcription(const models::Transcription& transcription) const;
  // Deletes the rows and gives the audio paths they held.
  DbResult<std::vector<std::string>> delete_transcriptions(std::span<const std::string> ids) const;

 private:
  struct Shared;
  explicit Database(std::unique_ptr<Shared> shared);

  std::unique_ptr<Shared> shared_;
};

}  // namespace tavrin_core::db
