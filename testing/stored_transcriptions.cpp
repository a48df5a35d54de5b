/*
 * Builds each fill as one SQL script, in which recursive queries generate the row numbers and
 * every column is derived from them, and runs it in a single transaction on a short-lived
 * connection. The page rows take their sessions from the transcriptions already stored, so those
 * have to be added first.
 */
#include "testing/stored_transcriptions.h"

#include <fmt/format.h>

#include "core/db/sqlite.h"

namespace tavrin_testing {

namespace {

// Runs `sql` on a connection of its own.
std::expected<void, std::string> run_batch(const std::filesystem::path& database, const std::string& sql) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  auto raw = tavrin_core::db::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE);
  if (!raw) return std::unexpected(raw.error().message);
  if (auto done = raw->execute_batch(sql.c_str()); !done) return std::unexpected(done.error().message);
  return {};
}

}  // namespace

std::expected<void, std::string> add_transcription_rows(const std::filesystem::path& database, int from,
                                                        int count, int step) {
  // The bound is the last number itself: from 1, count 3, step 5 gives 1 + 2 * 5 = 11, so rows 1,
  // 6 and 11. Row 300 gets an audio path and session S-3; row 350 gets S-3 but no audio; row 351
  // gets neither. The random part is 90 bytes as 180 hex digits, cut to 160.
  const auto sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + {2} FROM n WHERE i < {0} + ({1} - 1) * {2}) "
      "INSERT INTO transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, language, "
      "status, audioFilePath, recording_duration, source_app_name, source_bundle_identifier, "
      "source_app_path, "
      "session_id) "
      "SELECT printf('B-%06d', i), printf('Processed dictation %d: ', i) || substr(hex(randomblob(90)), 1, "
      "160), "
      "printf('raw dictation %d ', i) || substr(hex(randomblob(90)), 1, 160), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', 1700000000 + i, 'unixepoch'), 0.8, 'Email', 'en', 'completed', "
      "CASE WHEN i % 300 = 0 THEN printf('/data/FailedTranscriptionAudio/B-%06d.wav', i) END, 4.5, 'Editor', "
      "'org.example.editor', '/usr/bin/editor', CASE WHEN i % 10 = 0 THEN printf('S-%d', i / 100) END FROM n;"
      "COMMIT;",
      from, count, step);
  return run_batch(database, sql);
}

std::expected<void, std::string> add_page_rows(const std::filesystem::path& database, int count) {
  // min and max compare createdAt as text, which matches time order because add_transcription_rows
  // writes it in one fixed-width UTC format. Transcriptions without a session are left out.
  const auto sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO dictionary_entries (id, findText, replaceText) "
      "SELECT printf('BD-%04d', i), printf('word %d', i), printf('Word %d', i) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO app_prompt_defaults (id, appName, bundleIdentifier, appPath) "
      "SELECT printf('BA-%04d', i), printf('Editor %d', i), printf('org.example.editor%d', i), "
      "printf('/usr/share/applications/example-editor-%d.desktop', i) FROM n;"
      "INSERT INTO sessions (id, title, createdAt, updatedAt, endedAt, duration) "
      "SELECT session_id, 'Session ' || session_id, min(createdAt), max(createdAt), max(createdAt), 60 "
      "FROM transcriptions WHERE session_id IS NOT NULL GROUP BY session_id;"
      "COMMIT;",
      count);
  return run_batch(database, sql);
}

}  // namespace tavrin_testing
