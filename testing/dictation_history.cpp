/*
 * Fills an existing store with made-up dictations through one SQL batch. A recursive query counts
 * the rows, and each column is worked out from the row number alone, so the same settings give the
 * same rows. The different remainders mix statuses, modes, applications and missing values.
 */
#include "testing/dictation_history.h"

#include <fmt/format.h>

#include "core/db/sqlite.h"

namespace tavrin_testing {

std::expected<void, std::string> add_dictation_history(const std::filesystem::path& database,
                                                       const DictationHistory& h) {
  // Without the create flag, opening a missing database fails instead of making an empty one.
  auto raw = tavrin_core::db::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE);
  if (!raw) return std::unexpected(raw.error().message);
  // Row i lies i/count of the span before the end, less a jitter of up to 47
  // minutes, so rows fall on both sides of every zone's midnight. Its text is
  // the first 3 to 62 words of a text of four-letter words.
  static constexpr const char* kWords =
      "Move demo call into June then send full plan over mail once Dana gets back from trip with team also "
      "book room near main hall must tell Mark that next cost list goes live soon very nice work from both "
      "team lead plus rest good wins this year keep pace into fall hope sure fine okay then wrap home soon";
  // With the defaults, rows lie 31536000 / 2000 = 15768 seconds apart. Row 1 adds a jitter of 7919
  // % 2820 = 2279, so it is 18047 seconds before the end, at 18:59:13 on 31 December 2025. Four
  // letters and a space take 5 characters, so row 0 keeps 5 * 3 - 1 = 14, "Move demo call",
  // without a trailing space. The words are pasted into a quoted SQL string and must hold no
  // single quote. In the status the error case comes first: row 943, divisible by both 23 and 41,
  // is an error.
  const auto sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
      "INSERT INTO transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, language, "
      "status, recording_duration, source_app_name, source_bundle_identifier, source_app_path) "
      "SELECT printf('H-%06d', i), "
      "substr('{3}', 1, 5 * (3 + (i * 37) % 60) - 1), "
      "'raw ' || i, "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {1} - (i * {2} / {0}) - ((i * 7919) % 2820), 'unixepoch'), 0.8, "
      "CASE i % 4 WHEN 0 THEN 'Email' WHEN 1 THEN 'Clean' WHEN 2 THEN 'Notes' ELSE NULL END, 'en', "
      "CASE WHEN i % 23 = 0 THEN 'error' WHEN i % 41 = 0 THEN 'processing' ELSE 'completed' END, "
      "CASE WHEN i % 17 = 0 THEN NULL ELSE (3 + (i * 37) % 60) * 0.45 END, "
      "CASE i % 6 WHEN 0 THEN 'Text Editor' WHEN 1 THEN 'Mail' WHEN 2 THEN 'Chat' WHEN 3 THEN 'Browser' "
      "WHEN 4 THEN 'Terminal' ELSE NULL END, "
      "CASE i % 6 WHEN 0 THEN 'org.example.Editor' WHEN 1 THEN 'org.example.Mail' WHEN 2 THEN "
      "'org.example.Chat' WHEN 3 THEN 'org.example.Browser' ELSE NULL END, "
      "CASE i % 6 WHEN 0 THEN '/usr/share/applications/org.example.Editor.desktop' WHEN 4 THEN "
      "'/usr/share/applications/terminal.desktop' ELSE NULL END "
      "FROM n;"
      "UPDATE prompts SET usage = (length(name) * 37 + unicode(name)) % 240;"
      "COMMIT;",
      h.count, h.end_unix, static_cast<std::int64_t>(h.span_days) * 86400, kWords);
  if (auto done = raw->execute_batch(sql.c_str()); !done) return std::unexpected(done.error().message);
  return {};
}

}  // namespace tavrin_testing
