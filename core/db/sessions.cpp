// Dictation sessions and transcriptions.
#include <fmt/format.h>

#include <array>
#include <future>
#include <iterator>

#include "core/db/connection.h"
#include "core/db/rows.h"
#include "core/support/unicode.h"

namespace tavrin_core::db {

namespace {

// "a", "b", ... for the column names.
template <size_t N>
std::string quoted_columns(const std::array<std::string_view, N>& names) {
  // The separator goes in front of each name but the first, so an array of "id" and "message"
  // gives "id", "message" with no trailing comma.
  std::string columns;
  for (auto column : names) {
    if (!columns.empty()) columns += ", ";
    columns += fmt::format("\"{}\"", column);
  }
  return columns;
}

const std::string& save_transcription_sql() {
  // Built once, on first use; C++ makes the initialization of a function's static safe when
  // several threads arrive together. The column list and the number of question marks come from
  // the same array, so they cannot drift apart.
  static const std::string sql =
      fmt::format(R"(INSERT OR REPLACE INTO "transcriptions" ({}) VALUES ({}))",
                  quoted_columns(TRANSCRIPTION_COLUMNS), placeholders(TRANSCRIPTION_COLUMNS.size()));
  return sql;
}

// Every row of the query over the transcriptions, with room for `expected`
// rows up front: growing a list of 100,000 records moves and faults in far
// more memory than reading them. The columns are found on the first row
// (`resolve`), then read by place (`read`).
template <class T, class Resolve, class Read, class... Args>
DbResult<std::vector<T>> read_rows(const sqlite::Connection& connection, const std::string& sql,
                                   Resolve resolve, Read read, size_t expected, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return std::unexpected(statement.error());
  // The type is whatever `resolve` returns, which lets the same function read full records and
  // list items; the call inside decltype is not run.
  std::optional<decltype(resolve(nullptr))> columns;
  return sqlite::collect_into<T>(
      *statement,
      [&](const sqlite::Row& row, T& t) {
        // Resolved columns belong to one statement, so they are found anew in each call and kept
        // for its remaining rows. A query without rows does not resolve anything.
        if (!columns) columns = resolve(&row);
        return read(row, *columns, t);
      },
      expected);
}

// A list is read in parts at once, one part per this many rows, in at most
// MAX_PARTS, each on a read-only connection of its own.
constexpr int64_t PART_ROWS = 10'000;
constexpr int64_t MAX_PARTS = 3;

// The `columns` of every transcription, newest first, read on `first` and
// the `others` beside it.
template <class T, class Resolve, class Read>
DbResult<std::vector<T>> read_newest_first(const sqlite::Connection& first,
                                           std::span<const sqlite::Connection* const> others,
                                           std::string_view columns, Resolve resolve, Read read) {
  const std::string select = fmt::format(R"(SELECT {} FROM "transcriptions")", columns);
  const std::string order = R"( ORDER BY "createdAt" DESC)";
  auto count = query_integer(first, R"(SELECT COUNT(*) FROM "transcriptions")");
  if (!count) return std::unexpected(count.error());
  const auto rows = static_cast<size_t>(std::max<int64_t>(*count, 0));
  // Gives the number of connections to use besides `first`. With 19,999 rows it is 0 and the list
  // is read in one piece; with 20,000 it is min(2, 3) - 1 = 1; with 100,000 it is min(10, 3) - 1 =
  // 2, and more rows do not raise it further.
  const auto wanted = *count >= 2 * PART_ROWS ? std::min(*count / PART_ROWS, MAX_PARTS) - 1 : 0;
  // When fewer connections could be opened than wanted, the list is split into fewer parts instead
  // of failing.
  const auto readers = others.first(std::min(others.size(), static_cast<size_t>(wanted)));

  // Part k holds the rows from the k-th bound (newer, included) to the
  // next (older, left out): the rows at offsets of count / parts.
  std::vector<std::string> bounds;
  const auto parts = static_cast<int64_t>(readers.size()) + 1;
  for (int64_t k = 1; k < parts; ++k) {
    // For 100,000 rows in 3 parts the bounds are the times at offsets 33,333 and 66,666. They are
    // read one after the other on `first` before any part starts, because each part needs its
    // limits beforehand.
    auto bound = prepare_bound(
        first, R"(SELECT "createdAt" FROM "transcriptions" ORDER BY "createdAt" DESC LIMIT 1 OFFSET ?)",
        *count * k / parts);
    if (!bound) return std::unexpected(bound.error());
    auto found = bound->step();
    if (!found) return std::unexpected(found.error());
    // A row may be gone since the count was taken, or hold no text there. The bounds found so far
    // still split the list correctly, just into fewer parts.
    if (!*found || sqlite3_column_type(bound->get(), 0) != SQLITE_TEXT) break;
    bounds.emplace_back(sqlite::value_text(sqlite3_column_value(bound->get(), 0)));
  }
  // Covers short lists, a single connection and the case where no bound was found: one query
  // without a WHERE clause reads everything.
  if (bounds.empty()) return read_rows<T>(first, select + order, resolve, read, rows);

  std::vector<std::future<DbResult<std::vector<T>>>> older;
  for (size_t k = 0; k < bounds.size(); ++k) {
    // `k` is copied because the loop changes it while the task runs; the rest is captured by
    // reference and stays alive, since the futures are waited for before this function returns.
    // Each task has its own connection, readers[k], while `first` stays with the calling thread.
    older.push_back(std::async(std::launch::async, [&, k] {
      // The division rounds down and the added 1 makes up for it: 100,000 / 3 + 1 = 33,334 rows.
      // It only sizes the list, so a part may hold more or fewer.
      const size_t expected = rows / static_cast<size_t>(parts) + 1;
      // A middle part has two limits, the last one only an upper limit. Rows sharing the exact
      // time of a bound all go to the newer part through ">=", and the strict "<" keeps them out
      // of the older one, so ties are neither doubled nor lost. Two equal bounds simply leave the
      // part between them empty.
      if (k + 1 < bounds.size())
        return read_rows<T>(*readers[k], select + R"( WHERE "createdAt" < ?1 AND "createdAt" >= ?2)" + order,
                            resolve, read, expected, bounds[k], bounds[k + 1]);
      return read_rows<T>(*readers[k], select + R"( WHERE "createdAt" < ?1)" + order, resolve, read, expected,
                          bounds[k]);
    }));
  }
  // The calling thread reads the newest part itself while the others run. Its list gets room for
  // all `rows`, not just its share, because the older parts are appended to it below.
  auto newest = read_rows<T>(first, select + R"( WHERE "createdAt" >= ?1)" + order, resolve, read, rows,
                             bounds.front());
  std::vector<DbResult<std::vector<T>>> rest;
  // All the futures are collected before any result is examined, so no task is still using a
  // connection when an error is returned.
  for (auto& part : older) rest.push_back(part.get());
  if (!newest) return newest;
  for (auto& part : rest) {
    if (!part) return std::unexpected(part.error());
    // The parts were started from newer to older and are joined in that order, which keeps the
    // whole list newest first without another sort. The records are moved, not copied.
    newest->insert(newest->end(), std::make_move_iterator(part->begin()),
                   std::make_move_iterator(part->end()));
  }
  return newest;
}

// The same on the read-only connections, without the store's lock: a write
// (a dictation being saved, a prompt's use counted) never waits for a whole
// list to be read. A write can commit between the parts; the reload its
// change asks for then reads the list again. Only when no read-only
// connection opens is the list read on the store's own, under its lock.
template <class T, class Store, class Resolve, class Read>
DbResult<std::vector<T>> newest_first(Store& shared, std::string_view columns, Resolve resolve, Read read) {
  // Held until the list has been read, so two list reads do not use the same read-only connections
  // at once. The store type is a template parameter because `Database::Shared` is private and
  // cannot be named here.
  std::unique_lock readers_lock(shared.readers_mutex);
  const auto readers = shared.readers(static_cast<size_t>(MAX_PARTS));
  // The first connection also does the counting and finds the bounds; the remaining ones are
  // helpers. With a single connection the span of helpers is empty and the list is read in one
  // piece.
  if (!readers.empty())
    return read_newest_first<T>(*readers.front(), std::span(readers).subspan(1), columns, resolve, read);
  // Given back before the store's lock is taken, so this thread does not wait for that lock while
  // keeping other list reads out.
  readers_lock.unlock();
  auto connection = shared.lock();
  // No helpers are passed, so this path reads in one piece however many rows there are.
  return read_newest_first<T>(*connection, {}, columns, resolve, read);
}

const std::string& update_transcription_sql() {
  static const std::string sql = [] {
    std::string assignments;
    // Starts at 1 because the id is the search key and is not assigned. Parameter numbers are one
    // above the index: index 1 gives "message" = ?2 and index 20 gives ?21, which matches the
    // order in which run_with_transcription binds the fields, with the id as ?1.
    for (size_t i = 1; i < TRANSCRIPTION_COLUMNS.size(); ++i) {
      if (!assignments.empty()) assignments += ", ";
      assignments += fmt::format("\"{}\" = ?{}", TRANSCRIPTION_COLUMNS[i], i + 1);
    }
    return fmt::format(R"(UPDATE "transcriptions" SET {} WHERE "id" = ?1 COLLATE NOCASE)", assignments);
  }();
  return sql;
}

// Runs `sql` with the record's 21 fields bound in table order.
sqlite::Result<int64_t> run_with_transcription(const sqlite::Connection& connection, std::string_view sql,
                                               const models::Transcription& t) {
  // Serves both the save and the update statement, so the order here has to stay that of
  // TRANSCRIPTION_COLUMNS. Two swapped fields of the same type would compile and be written to
  // each other's columns.
  return run(connection, sql, t.id, t.message, t.messageRaw, t.createdAt, t.processing_time, t.mode_name,
             t.language, t.status, t.audioFilePath, t.recording_duration, t.source_app_name,
             t.source_bundle_identifier, t.source_app_path, t.session_id, t.route_kind, t.route_action,
             t.route_confidence, t.use_for_session_context, t.use_for_session_summary, t.auto_prompt_id,
             t.auto_prompt_probability);
}

// Appends the text in the first column of every row of the statement.
DbResult<void> append_texts(sqlite::Statement& statement, std::vector<std::string>& out) {
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // The value is looked up by name, so the statement has to select "audioFilePath". It must also
    // leave out NULLs, since `text` is the reader for a required value; the queries that call this
    // do so in their WHERE clause.
    auto path = sqlite::Row(statement).text("audioFilePath");
    if (!path) return std::unexpected(path.error());
    out.push_back(std::move(*path));
  }
}

}  // namespace

DbResult<std::optional<models::TavrinSession>> Database::find_session(std::string_view id) const {
  auto connection = shared_->lock();
  return query_first<models::TavrinSession>(
      *connection, R"(SELECT * FROM "sessions" WHERE "id" = ? COLLATE NOCASE)", session_from_row, id);
}

DbResult<std::vector<models::TavrinSession>> Database::list_sessions() const {
  auto connection = shared_->lock();
  return query_list<models::TavrinSession>(
      *connection, R"(SELECT * FROM "sessions" ORDER BY "updatedAt" DESC)", session_from_row);
}

DbResult<void> Database::insert_session_if_needed(std::string_view id, std::string_view title,
                                                  support::UtcTime started, support::UtcTime updated,
                                                  std::optional<SessionEnded> ended) const {
  std::optional<support::UtcTime> ended_at;
  std::optional<double> duration;
  // Without an end both values stay empty and are bound as NULL, which marks the new session as
  // still open.
  if (ended) {
    ended_at = ended->endedAt;
    duration = ended->duration;
  }
  auto connection = shared_->lock();
  return save_by_id(
      *connection, models::DataTable::Sessions, id,
      [&](const std::string& stored) -> sqlite::Result<int64_t> {
        // A session that already exists keeps its title, start and end: OR IGNORE skips the insert
        // without an error, and the values given here are dropped.
        auto inserted =
            run(*connection,
                R"(INSERT OR IGNORE INTO "sessions" ("id", "title", "createdAt", "updatedAt", "endedAt", )"
                R"("duration") VALUES (?, ?, ?, ?, ?, ?))",
                stored, title, started, updated, ended_at, duration);
        if (!inserted) return inserted;
        // Runs for new and existing rows alike, and its row count is what the lambda returns. The
        // id is compared exactly here, unlike in the other session updates, because `stored` is
        // the very id used by the insert.
        return run(*connection, R"(UPDATE "sessions" SET "updatedAt" = ? WHERE "id" = ?)", updated, stored);
      });
}

DbResult<void> Database::mark_session_in_progress(std::string_view id, support::UtcTime updated) const {
  auto connection = shared_->lock();
  // Clearing the end time reopens the session. The duration is not touched, so a value from an
  // earlier ending stays until the session is completed again.
  return done(run(*connection,
                  R"(UPDATE "sessions" SET "updatedAt" = ?, "endedAt" = NULL WHERE "id" = ? COLLATE NOCASE)",
                  updated, id));
}

DbResult<void> Database::complete_session(std::string_view id, support::UtcTime ended,
                                          double duration) const {
  auto connection = shared_->lock();
  // ?1 is used twice, so the update time and the end time are the same instant.
  return done(run(*connection,
                  R"(UPDATE "sessions" SET "updatedAt" = ?1, "endedAt" = ?1, "duration" = ?2 )"
                  R"(WHERE "id" = ?3 COLLATE NOCASE)",
                  ended, duration, id));
}

DbResult<void> Database::update_session_title(std::string_view id, std::string_view title,
                                              std::optional<support::UtcTime> updated) const {
  auto connection = shared_->lock();
  // An absent time is bound as NULL, and COALESCE then falls back to the column's present value.
  // That lets one statement serve both cases.
  return done(run(*connection,
                  R"(UPDATE "sessions" SET "title" = ?, "updatedAt" = COALESCE(?, "updatedAt") )"
                  R"(WHERE "id" = ? COLLATE NOCASE)",
                  title, updated, id));
}

DbResult<void> Database::save_session_summary(const models::TavrinSession& s) const {
  auto connection = shared_->lock();
  // The fields are written as they stand in the record, so an absent one overwrites a stored value
  // with NULL. The session's update time is left alone, which keeps its place in list_sessions.
  return done(
      run(*connection,
          R"(UPDATE "sessions" SET "summary_headline" = ?, "summary_text" = ?, )"
          R"("summary_key_topics_json" = ?, "summary_action_items_json" = ?, "summary_confidence" = ?, )"
          R"("summary_updated_at" = ? WHERE "id" = ? COLLATE NOCASE)",
          s.summary_headline, s.summary_text, s.summary_key_topics_json, s.summary_action_items_json,
          s.summary_confidence, s.summary_updated_at, s.id));
}

DbResult<std::vector<std::string>> Database::delete_sessions(std::span<const std::string> ids,
                                                             bool delete_with_transcriptions) const {
  auto connection = shared_->lock();
  std::vector<std::string> paths;
  auto deleted = in_transaction(*connection, [&]() -> DbResult<void> {
    for (const auto& id : ids) {
      if (delete_with_transcriptions) {
        // The paths have to be read before the delete below, since they are gone with the rows.
        // Transcriptions without a recording are left out here but still deleted.
        auto select = prepare_bound(
            *connection,
            R"(SELECT "audioFilePath" FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE )"
            R"(AND "audioFilePath" IS NOT NULL)",
            id);
        if (!select) return std::unexpected(select.error());
        if (auto read = append_texts(*select, paths); !read) return read;
        auto gone =
            run(*connection, R"(DELETE FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE)", id);
        if (!gone) return std::unexpected(gone.error());
      } else {
        // Detached transcriptions keep their audio files, so this branch adds nothing to `paths`.
        auto detached = run(
            *connection,
            R"(UPDATE "transcriptions" SET "session_id" = NULL WHERE "session_id" = ? COLLATE NOCASE)", id);
        if (!detached) return std::unexpected(detached.error());
      }
      // Comes after the transcriptions have been dealt with, so none is left pointing to a deleted
      // session. An id that is not stored, or is given twice, changes nothing and is no error.
      auto gone = run(*connection, R"(DELETE FROM "sessions" WHERE "id" = ? COLLATE NOCASE)", id);
      if (!gone) return std::unexpected(gone.error());
    }
    return {};
  });
  // On failure the collected paths are dropped. The rows are still stored then, and a caller must
  // not remove the files they refer to.
  if (!deleted) return std::unexpected(deleted.error());
  return paths;
}

DbResult<std::optional<models::Transcription>> Database::find_transcription(std::string_view id) const {
  auto connection = shared_->lock();
  return query_first<models::Transcription>(*connection,
                                            R"(SELECT * FROM "transcriptions" WHERE "id" = ? COLLATE NOCASE)",
                                            transcription_from_row, id);
}

DbResult<std::vector<models::Transcription>> Database::list_transcriptions() const {
  // Although "*" is selected, the fields do not depend on the order of the table's columns,
  // because each name is resolved on the first row.
  return newest_first<models::Transcription>(*shared_, "*", transcription_columns, read_transcription);
}

DbResult<std::vector<models::TranscriptionListItem>> Database::list_transcription_items() const {
  // The quoted list is built once and names only the twelve columns an item needs, so the other
  // nine are not fetched for a long list.
  static const std::string columns = quoted_columns(TRANSCRIPTION_LIST_COLUMNS);
  return newest_first<models::TranscriptionListItem>(*shared_, columns, transcription_list_columns,
                                                     read_transcription_list_item);
}

DbResult<std::optional<models::Transcription>> Database::latest_transcription() const {
  auto connection = shared_->lock();
  // An empty table gives an empty optional, not an error.
  return query_first<models::Transcription>(
      *connection, R"(SELECT * FROM "transcriptions" ORDER BY "createdAt" DESC LIMIT 1)",
      transcription_from_row);
}

DbResult<std::vector<models::Transcription>> Database::session_transcriptions(
    std::string_view session_id) const {
  auto connection = shared_->lock();
  // Ascending by creation time, the reverse of the full lists, so a session reads in the order it
  // was dictated. The session id is matched without regard to ASCII case.
  return query_list<models::Transcription>(
      *connection,
      R"(SELECT * FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE ORDER BY "createdAt")",
      transcription_from_row, session_id);
}

DbResult<void> Database::save_transcription(const models::Transcription& transcription) const {
  auto connection = shared_->lock();
  return save_by_id(*connection, models::DataTable::Transcriptions, transcription.id,
                    [&](const std::string& id) {
                      // run_with_transcription takes the id from the record itself, so a copy is
                      // made to carry the id that save_by_id passes in; the caller's record is
                      // const.
                      models::Transcription stored = transcription;
                      stored.id = id;
                      return run_with_transcription(*connection, save_transcription_sql(), stored);
                    });
}

Database::SavedAndCounted Database::save_transcription_counting(const models::Transcription& transcription,
                                                                std::string_view prompt_id) const {
  // For "none", in any letter case, the record is saved and `counted` keeps its initial success.
  const bool counts = !support::unicode::equals_ignoring_ascii_case(prompt_id, "none");
  SavedAndCounted result{{}, {}};
  auto connection = shared_->lock();
  result.saved = save_by_id(*connection, models::DataTable::Transcriptions, transcription.id,
                            [&](const std::string& id) -> DbResult<void> {
                              models::Transcription stored = transcription;
                              stored.id = id;
                              auto saved =
                                  done(run_with_transcription(*connection, save_transcription_sql(), stored));
                              // Nothing is counted when the save failed or the prompt is the
                              // reserved one, and no savepoint is opened in either case.
                              if (!saved || !counts) return saved;
                              // The savepoint separates the count from the save: an error in the
                              // count can be undone without losing the transcription written just
                              // before. If it cannot be opened, the count is skipped and reported,
                              // and the save still goes ahead.
                              if (auto begun = connection->execute("SAVEPOINT counting"); !begun) {
                                result.counted = std::unexpected(begun.error());
                                return saved;
                              }
                              result.counted = done(run(*connection, INCREMENT_PROMPT_USAGE, prompt_id));
                              // ROLLBACK TO undoes the count but leaves the savepoint open, so the
                              // RELEASE after it is needed on both paths to close it.
                              if (!result.counted) (void)connection->execute("ROLLBACK TO counting");
                              (void)connection->execute("RELEASE counting");
                              return saved;
                            });
  // This also covers a save that fails after the lambda has run: a count that had succeeded was
  // not committed either, so it must not be reported as done.
  if (!result.saved) result.counted = std::unexpected(result.saved.error());
  return result;
}

DbResult<bool> Database::update_transcription(const models::Transcription& transcription) const {
  auto connection = shared_->lock();
  // Matches the id without regard to ASCII case and does not assign it, so the stored spelling
  // stays. With no match it gives false and inserts nothing.
  return changed_any(run_with_transcription(*connection, update_transcription_sql(), transcription));
}

DbResult<std::vector<std::string>> Database::delete_transcriptions(std::span<const std::string> ids) const {
  std::vector<std::string> paths;
  // Returns before the lock is taken and before any statement is built; an empty list would ask
  // `placeholders` for none, and it needs at least one.
  if (ids.empty()) return paths;
  {
    auto connection = shared_->lock();
    auto read = for_each_run(ids, [&](std::span<const std::string> run_ids) -> DbResult<void> {
      // In an IN test SQLite compares by the collation of the left side, so COLLATE NOCASE has to
      // stand on "id" and not behind the list. An id repeated within one run still gives its path
      // once, because each row is tested once. The paths are collected before the rows are
      // deleted.
      auto select = prepare_bound(
          *connection,
          fmt::format(R"(SELECT "audioFilePath" FROM "transcriptions" WHERE "id" COLLATE NOCASE IN ({}) )"
                      R"(AND "audioFilePath" IS NOT NULL)",
                      placeholders(run_ids.size())),
          run_ids);
      if (!select) return std::unexpected(select.error());
      return append_texts(*select, paths);
    });
    if (!read) return std::unexpected(read.error());
  }  // delete_by_ids takes the lock again
  // If the deletion fails, only the error is returned, so the caller does not get paths of rows
  // that are still stored.
  if (auto deleted = delete_by_ids(models::DataTable::Transcriptions, ids); !deleted) {
    return std::unexpected(deleted.error());
  }
  return paths;
}

}  // namespace tavrin_core::db
