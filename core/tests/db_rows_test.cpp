// Stored forms of field values and the reading of rows.
#include <gtest/gtest.h>

#include <functional>

#include "core/db/database.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::db {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using support::UtcTime;
using testing::exec;

// BASE lies on a whole second, so its stored text has no fraction, and each test adds just the
// fraction it wants to see.
const UtcTime BASE = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + hours(12) +
                     std::chrono::minutes(34) + seconds(56);

// Reduces a result of whatever row type to its error alone, so that calls returning different
// records fit the one std::function signature of the case tables. Success gives nullopt, so a case
// that wrongly succeeds fails at the ASSERT_TRUE on the error. The error is returned by value,
// because the result passed in is usually a temporary.
template <typename T>
std::optional<DbError> error_of(const DbResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

class StoredForms : public testing::StoreTest {};

// The fraction is written in groups of three digits, as many groups as the value needs and none
// for a whole second: 789 ms gives .789, 789001 us gives .789001, and one more nanosecond on 789
// ms gives .789000001.
TEST_F(StoredForms, TimesAreWrittenWithTheShortestExactFraction) {
  struct Case {
    UtcTime time;
    const char* stored;
  } cases[] = {
      {BASE, "2024-05-01 12:34:56+00:00"},
      {BASE + milliseconds(789), "2024-05-01 12:34:56.789+00:00"},
      {BASE + microseconds(789001), "2024-05-01 12:34:56.789001+00:00"},
      {BASE + nanoseconds(789000001), "2024-05-01 12:34:56.789000001+00:00"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.insert_session_if_needed("S", "t", c.time, c.time, std::nullopt));
    // The text in the column is checked first, then the value read back through the store. The
    // second check alone would miss a writer and a reader that share the same wrong form.
    EXPECT_EQ(query("SELECT createdAt FROM sessions"), std::vector<std::string>{c.stored});
    auto found = db_.find_session("S");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->createdAt, c.time) << c.stored;
    // Each case reuses the id S. With the row still there, insert_session_if_needed would keep the
    // old createdAt, and the next case would compare against the time of the case before.
    exec(raw_, "DELETE FROM sessions");
  }
}

// The date and time may be joined by a space or a T, and a text without an offset counts as UTC.
// An offset is converted: 14:34:56+02:00 is 12:34:56 UTC, which is BASE. The tenth fraction digit
// of .1234567891 is below a nanosecond and has no effect. A date without a time of day is refused,
// as is an empty text.
TEST_F(StoredForms, TimeTextsOfOtherShapesAreReadOrRefused) {
  struct Case {
    const char* stored;
    std::optional<UtcTime> read;  // none: the row cannot be read
  } cases[] = {
      {"2024-05-01 12:34:56+00:00", BASE},
      {"2024-05-01T12:34:56+00:00", BASE},
      {"2024-05-01 12:34:56", BASE},
      {"2024-05-01 14:34:56+02:00", BASE},
      {"2024-05-01 12:34:56.5", BASE + milliseconds(500)},
      {"2024-05-01 12:34:56.1234567891+00:00", BASE + nanoseconds(123456789)},
      {"yesterday", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The row is written with plain SQL because the store itself writes a single form of time. The
    // text goes straight into a quoted literal, so a new case must not contain a single quote.
    exec(raw_, fmt::format("DELETE FROM transcriptions; INSERT INTO transcriptions (id, message, messageRaw, "
                           "createdAt) VALUES ('T', 'm', 'r', '{}')",
                           c.stored));
    auto found = db_.find_transcription("T");
    if (c.read) {
      ASSERT_TRUE(found) << found.error().message;
      ASSERT_TRUE(found->has_value());
      EXPECT_EQ((*found)->createdAt, *c.read);
    } else {
      // An unreadable time is a failed result. A row that does not exist would be a successful
      // result holding an empty optional, so the two cases stay distinct for the caller.
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, R"(column "createdAt": is not a time text)");
    }
  }
}

// Newest first, the text "2024-05-01 soon" comes before both good rows, since "s" sorts after "1".
// That is why latest_transcription meets the bad row too. In the session only endedAt is bad: a
// column that may be NULL must still hold a readable time when it holds something.
TEST_F(StoredForms, OneUnreadableRowFailsTheWholeList) {
  exec(raw_,
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt) VALUES "
       "('GOOD-1', 'm', 'r', '2024-05-01 12:00:00+00:00'), ('BAD', 'm', 'r', '2024-05-01 soon'), "
       "('GOOD-2', 'm', 'r', '2024-05-01 13:00:00+00:00');"
       "INSERT INTO sessions (id, title, createdAt, updatedAt, endedAt) VALUES "
       "('S', 't', '2024-05-01 12:00:00', '2024-05-01 12:00:00', 'later')");
  struct Case {
    const char* what;
    std::function<std::optional<DbError>()> read;
    std::string message;
  } cases[] = {
      {"list", [&] { return error_of(db_.list_transcriptions()); },
       R"(column "createdAt": is not a time text)"},
      {"latest", [&] { return error_of(db_.latest_transcription()); },
       R"(column "createdAt": is not a time text)"},
      {"sessions", [&] { return error_of(db_.list_sessions()); }, R"(column "endedAt": is not a time text)"},
  };
  for (const auto& c : cases) {
    auto error = c.read();
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->message, c.message) << c.what;
    // SQLite delivered these rows without trouble and the error arises when the value is read, so
    // the message names the column and the code stays 0.
    EXPECT_EQ(error->code, 0) << c.what;
  }
  // A good row from the same table can still be read by its id: the bad neighbour spoils only the
  // reads that include it.
  auto good = db_.find_transcription("GOOD-1");
  ASSERT_TRUE(good && good->has_value());
}

// A file whose tables someone else made: other column orders, extra columns,
// looser types. The store keeps them and reads by column name.
class ForeignSchema : public ::testing::Test {
 protected:
  // Call this before open(), so that the store meets a file in which these tables already exist.
  // The schema text may hold several statements, inserts included.
  void make(const std::string& schema) {
    auto connection = testing::raw_connection(path_);
    exec(connection, schema);
  }
  Database open() {
    auto db = Database::open(path_);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }
  // The order of these two members matters: path_ is initialised from dir_, and members are
  // initialised in the order they are declared.
  tavrin_testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "Tavrin.sqlite";
};

// The columns have no declared type, so SQLite keeps each value in the kind it was inserted with:
// 42 stays an INTEGER and must still be read into a float field. The flags are 7 and -1, to show
// that neither the size nor the sign matters for true.
TEST_F(ForeignSchema, ColumnsAreFoundByNameWhateverTheirOrder) {
  make(
      "CREATE TABLE prompts (extra TEXT, onlyWhenAsked, usage, name, id, reasoning, prompt, instructions, "
      "isPinned, "
      "optimized, reasoningAutoFingerprint);"
      "INSERT INTO prompts VALUES ('x', 7, 3, 'Name', 'P', 'smart', 'p', 'i', -1, 0, NULL);"
      "CREATE TABLE sessions (duration, id, title, createdAt, updatedAt, endedAt, summary_headline, "
      "summary_text, "
      "summary_key_topics_json, summary_action_items_json, summary_confidence, summary_updated_at);"
      "INSERT INTO sessions VALUES (42, 'S', 't', '2024-05-01 12:34:56', '2024-05-01 12:34:56', NULL, NULL, "
      "NULL, "
      "NULL, NULL, 1, NULL);");
  auto db = open();
  // The stored id is 'P', so this lookup also depends on ids being matched without regard to case.
  auto prompt = db.find_prompt("p");
  // error() may be asked for only after a failed call. When the call worked but found no row, the
  // message stays empty.
  ASSERT_TRUE(prompt && prompt->has_value()) << (prompt ? "" : prompt.error().message);
  EXPECT_EQ((*prompt)->name, "Name");
  EXPECT_EQ((*prompt)->usage, 3);
  EXPECT_EQ((*prompt)->reasoning, models::PromptReasoning::Smart);
  EXPECT_TRUE((*prompt)->onlyWhenAsked);  // any non-zero integer is true
  EXPECT_TRUE((*prompt)->isPinned);
  EXPECT_FALSE((*prompt)->optimized);

  auto session = db.find_session("S");
  ASSERT_TRUE(session && session->has_value()) << (session ? "" : session.error().message);
  EXPECT_EQ((*session)->duration, 42.0);  // an INTEGER in a float column
  EXPECT_EQ((*session)->summary_confidence, 1.0);
  EXPECT_EQ((*session)->createdAt, BASE);
}

// The list finds the columns on its first row and reads the later rows by
// the same places.
TEST_F(ForeignSchema, TranscriptionListReadsEveryRowByColumnName) {
  // The columns stand in exactly the reverse of the order in which the store writes them, with an
  // extra one in front. The id is therefore at place 21 instead of 0, and a read by fixed places
  // would put values in the wrong fields. T-1 is one second newer than T-2, so it is listed first.
  make(
      "CREATE TABLE transcriptions (extra, auto_prompt_probability, auto_prompt_id, use_for_session_summary, "
      "use_for_session_context, route_confidence, route_action, route_kind, session_id, source_app_path, "
      "source_bundle_identifier, source_app_name, recording_duration, audioFilePath, status, language, "
      "mode_name, processing_time, createdAt, messageRaw, message, id);"
      "INSERT INTO transcriptions VALUES ('x', 0.5, 'P', 0, 1, 0.25, 'a', 'k', 'S', '/p', 'b', 'App', 2, "
      "'/w.wav', 'error', 'de', 'Mode', 1.5, '2024-05-01 12:00:01+00:00', 'raw one', 'one', 'T-1');"
      "INSERT INTO transcriptions VALUES (NULL, NULL, NULL, 1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, 'completed', NULL, NULL, NULL, '2024-05-01 12:00:00+00:00', 'raw two', 'two', 'T-2');");
  auto db = open();
  auto listed = db.list_transcriptions();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  const auto& one = (*listed)[0];
  EXPECT_EQ(one.id, "T-1");
  EXPECT_EQ(one.message, "one");
  EXPECT_EQ(one.messageRaw, "raw one");
  EXPECT_EQ(one.status, "error");
  EXPECT_EQ(one.mode_name, "Mode");
  EXPECT_EQ(one.recording_duration, 2.0);
  EXPECT_EQ(one.route_kind, "k");
  EXPECT_FALSE(one.use_for_session_summary);
  EXPECT_EQ(one.auto_prompt_probability, 0.5);
  // The second row is nearly all NULL and is compared as a whole record, so a value left over from
  // T-1, such as its mode_name, would show. Fields not set here keep the model's defaults. The
  // time is copied from the result, so this comparison does not check it.
  models::Transcription two;
  two.id = "T-2";
  two.message = "two";
  two.messageRaw = "raw two";
  two.createdAt = (*listed)[1].createdAt;
  two.status = "completed";
  two.use_for_session_context = false;
  EXPECT_EQ((*listed)[1], two);

  // The table is replaced through a second connection while the store is open and has already
  // listed it once. The new table keeps both rows but lacks route_kind. The list must look the
  // columns up again and fail by name, not go on with the places it found before or treat the
  // column as NULL.
  exec(
      testing::raw_connection(path_),
      "ALTER TABLE transcriptions RENAME TO kept; CREATE TABLE transcriptions AS SELECT id, message, "
      "messageRaw, "
      "createdAt, processing_time, mode_name, language, status, audioFilePath, recording_duration, "
      "source_app_name, source_bundle_identifier, source_app_path, session_id, route_action, "
      "route_confidence, "
      "use_for_session_context, use_for_session_summary, auto_prompt_id, auto_prompt_probability FROM kept;");
  auto missing = db.list_transcriptions();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(column "route_kind": no such column in the row)");
}

// The tables are made without column types, so that 'many', 0.5 and X'00' are stored as TEXT, REAL
// and BLOB instead of being converted on insert. The first case differs: its value is not wrong,
// the table has no isSmart column at all.
TEST_F(ForeignSchema, UnreadableValuesFailWithTheColumn) {
  make(
      "CREATE TABLE dictionary_entries (id, findText, replaceText, isRegex, isCaseSensitive);"
      "CREATE TABLE prompts (id, name, instructions, prompt, reasoning, usage, isPinned, optimized, "
      "reasoningAutoFingerprint, onlyWhenAsked);"
      "CREATE TABLE app_prompt_defaults (id, appName, bundleIdentifier, appPath, dictationPromptId, "
      "anchoredPromptId, sessionPromptId, preventAutoPaste, autoPauseDictationSessions, autoPromptIds);");
  auto db = open();
  auto connection = testing::raw_connection(path_);
  struct Case {
    const char* rows;
    std::function<std::optional<DbError>()> read;
    const char* message;
  } cases[] = {
      {"INSERT INTO dictionary_entries VALUES ('D', 'f', 'r', 0, 1)",
       [&] { return error_of(db.list_dictionary_entries()); },
       R"(column "isSmart": no such column in the row)"},
      {"INSERT INTO prompts VALUES ('P', NULL, 'i', 'p', 'fast', 0, 0, 0, NULL, 0)",
       [&] { return error_of(db.list_prompts()); }, R"(column "name": is NULL)"},
      {"INSERT INTO prompts VALUES ('P', 'n', 'i', 'p', 'fast', 'many', 0, 0, NULL, 0)",
       [&] { return error_of(db.find_prompt("P")); }, R"(column "usage": holds TEXT, expected INTEGER)"},
      {"INSERT INTO prompts VALUES ('P', 'n', 'i', 'p', 'fast', 0, 0.5, 0, NULL, 0)",
       [&] { return error_of(db.list_prompts()); }, R"(column "isPinned": holds REAL, expected INTEGER)"},
      {"INSERT INTO app_prompt_defaults VALUES ('A', 'n', 'b', X'00', 'none', 'none', 'none', 0, 0, '')",
       [&] { return error_of(db.list_app_prompt_defaults()); },
       R"(column "appPath": holds BLOB, expected TEXT)"},
  };
  for (const auto& c : cases) {
    // The prompt cases share the id P, so the row of the case before must go first. Otherwise the
    // list would still meet the NULL name when it is meant to report isPinned. Only the first case
    // uses dictionary_entries, so its row can stay.
    exec(connection, std::string("DELETE FROM prompts; DELETE FROM app_prompt_defaults; ") + c.rows);
    auto error = c.read();
    ASSERT_TRUE(error) << c.rows;
    EXPECT_EQ(error->message, c.message) << c.rows;
  }
}

// The list reads its columns by place after the first row; a value of the
// wrong kind on any row still fails it with the column and the problem, and
// a value SQLite can convert (an INTEGER where a REAL is asked) still reads.
TEST_F(ForeignSchema, TheListFailsOnAValueOfTheWrongKindInAnyRow) {
  // Untyped columns again: with a declared REAL the 4 in recording_duration would become 4.0 on
  // insert, and with a declared TEXT the status 7 would become '7'. Neither read would then meet
  // the kind it is meant to test.
  make(
      "CREATE TABLE transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, "
      "language, status, audioFilePath, recording_duration, source_app_name, source_bundle_identifier, "
      "source_app_path, session_id, route_kind, route_action, route_confidence, use_for_session_context, "
      "use_for_session_summary, auto_prompt_id, auto_prompt_probability);");
  auto db = open();
  auto connection = testing::raw_connection(path_);
  // This row is dated 13:00 and the second ones 12:00, so newest first puts it at the front and
  // the bad value is met after the columns' places are known. The case with the integer 1714564800
  // keeps that order too, because SQLite sorts integers below texts.
  const std::string good =
      "('GOOD', 'm', 'r', '2024-05-01 13:00:00+00:00', 0.5, 'Email', 'en', 'completed', NULL, 4, 'App', "
      "'org.app', '/usr/bin/app', NULL, NULL, NULL, NULL, 1, 0, NULL, NULL)";
  struct Case {
    const char* row;  // the second row, listed after GOOD
    const char* message;
  } cases[] = {
      {"('B', NULL, 'r', '2024-05-01 12:00:00', NULL, NULL, NULL, 'completed', NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, 1, 1, NULL, NULL)",
       R"(column "message": is NULL)"},
      {"('B', 'm', 'r', '2024-05-01 12:00:00', 'fast', NULL, NULL, 'completed', NULL, NULL, NULL, NULL, "
       "NULL, "
       "NULL, NULL, NULL, NULL, 1, 1, NULL, NULL)",
       R"(column "processing_time": holds TEXT, expected REAL)"},
      {"('B', 'm', 'r', '2024-05-01 12:00:00', NULL, X'00', NULL, 'completed', NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, 1, 1, NULL, NULL)",
       R"(column "mode_name": holds BLOB, expected TEXT)"},
      {"('B', 'm', 'r', '2024-05-01 12:00:00', NULL, NULL, NULL, 'completed', NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, 0.5, 1, NULL, NULL)",
       R"(column "use_for_session_context": holds REAL, expected INTEGER)"},
      {"('B', 'm', 'r', 1714564800, NULL, NULL, NULL, 'completed', NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, 1, 1, NULL, NULL)",
       R"(column "createdAt": holds INTEGER, expected TEXT)"},
      {"('B', 'm', 'r', '2024-05-01 12:00:00', NULL, NULL, NULL, 7, NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, 1, 1, NULL, NULL)",
       R"(column "status": holds INTEGER, expected TEXT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    exec(connection, "DELETE FROM transcriptions; INSERT INTO transcriptions VALUES " + good + ", " + c.row);
    auto error = error_of(db.list_transcriptions());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
  }

  // The good row on its own must read, which shows that the failures above came from the second
  // row. Its integer 4 arrives as 4.0, and its NULL session_id as an empty optional.
  exec(connection, "DELETE FROM transcriptions; INSERT INTO transcriptions VALUES " + good);
  auto listed = db.list_transcriptions();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  const auto& t = listed->front();
  EXPECT_EQ(t.recording_duration, 4.0);
  EXPECT_EQ(t.processing_time, 0.5);
  EXPECT_TRUE(t.use_for_session_context);
  EXPECT_FALSE(t.use_for_session_summary);
  EXPECT_EQ(t.source_app_path, "/usr/bin/app");
  EXPECT_FALSE(t.session_id.has_value());
}

}  // namespace
}  // namespace tavrin_core::db
