// The exact statements each operation of the store issues, as SQLite sees them.
#include <gtest/gtest.h>

#include <functional>

#include "core/db/database.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::db {
namespace {

using testing::issued_sql;

// Adds nothing to StoreTest; it gives the suite its own name. Each test gets a store on a new file
// in its own temporary folder, so no rows carry over between tests.
class Statements : public testing::StoreTest {};

// Pins the SQL text of each call in the table, letter for letter. All cases share one store and
// run from top to bottom, so a case may lean on rows an earlier one left: save_prompt stores P
// before the seeding case counts the prompts, and delete_prompt comes after both. Keep that order
// when adding or moving a case. A new column in an INSERT or UPDATE list means editing the
// expected text here too, while the SELECT * texts stay as they are.
TEST_F(Statements, EveryOperationIssuesItsOwnText) {
  // Moved in, not assigned from literals: g++ 12 at -O3 takes those for overlapping copies.
  models::Prompt prompt;
  // Only the ids are set on these models. Values go through placeholders such as ?1, so the other
  // fields can keep their defaults without changing the text compared below.
  prompt.id = std::string("P");
  models::DictionaryEntry entry;
  // save_dictionary_entry stores D before update_dictionary_entry is called with the same object,
  // so the update has a row to match.
  entry.id = std::string("D");
  models::AppPromptDefault defaults;
  defaults.id = std::string("A");
  models::TavrinSession session;
  // This object is passed to save_session_summary alone. The row S it updates comes from
  // insert_session_if_needed, which must therefore stand earlier in the table.
  session.id = std::string("S");
  // Saved and then updated as the same object, near the end of the table. Both delete_sessions
  // cases run before that, so this test has stored no transcription for them to detach or delete.
  auto transcription = models::Transcription::create("m", "r");
  const auto now = support::now_utc();
  // Shared by both delete_sessions cases. The first removes S and the second finds it gone, yet
  // still has to issue its full list: the statements don't depend on whether a row matches. With a
  // single id, each statement of a deletion appears once.
  const std::vector<std::string> ids = {"S"};

  // One operation and the SQL expected from it. The cases are filled by position, so a new field
  // belongs at the end or every entry has to change.
  struct Case {
    // Printed when a check fails and otherwise unused. An operation listed twice needs a suffix to
    // tell its cases apart, as with "delete_sessions detaching".
    const char* what;
    // Held back as a function so that nothing runs while the table is being built; the loop calls
    // it once its capture is in place. The lambdas refer to the locals above, which have to
    // outlive the table. The bool means that the call succeeded, not that a row was found:
    // find_prompt("P") has to return true before any case has saved P.
    std::function<bool()> call;
    // One element per statement, in the order issued. Neighbouring literals without a comma join
    // into one statement, so save_dictionary_entry has five literals but four statements; a lost
    // comma would merge two. An empty list expects no SQL at all: incrementing "none" must succeed
    // without touching the database. Numbered placeholders can repeat: save_prompt fills eleven
    // columns from ?1 to ?10, because "reasoningAuto" is the literal 1, and uses ?2 to ?10 again
    // in its conflict branch.
    std::vector<std::string> sql;
  } cases[] = {
      {"find_prompt",
       [&] { return db_.find_prompt("P").has_value(); },
       {R"(SELECT * FROM "prompts" WHERE "id" = ? COLLATE NOCASE)"}},
      {"list_prompts",
       [&] { return db_.list_prompts().has_value(); },
       {R"(SELECT * FROM "prompts" ORDER BY "name")"}},
      {"save_prompt",
       [&] { return db_.save_prompt(prompt).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "id" FROM "prompts" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
        R"(INSERT INTO "prompts" ("id", "name", "instructions", "prompt", "reasoning", "usage", "isPinned", )"
        R"("optimized", "reasoningAuto", "reasoningAutoFingerprint", "onlyWhenAsked") VALUES (?1, ?2, ?3, ?4, ?5, )"
        R"(?6, ?7, ?8, 1, ?9, ?10) ON CONFLICT("id") DO UPDATE SET "name" = ?2, "instructions" = ?3, )"
        R"("prompt" = ?4, "reasoning" = ?5, "usage" = ?6, "isPinned" = ?7, "optimized" = ?8, "reasoningAuto" = 1, )"
        R"("reasoningAutoFingerprint" = ?9, "onlyWhenAsked" = ?10)",
        "COMMIT"}},
      {"seed_default_prompts on a stored prompt",
       [&] { return db_.seed_default_prompts().has_value(); },
       {R"(SELECT COUNT(*) FROM "prompts")"}},
      {"delete_prompt",
       [&] { return db_.delete_prompt("P").has_value(); },
       {R"(DELETE FROM "prompts" WHERE "id" = ? COLLATE NOCASE)"}},
      {"increment_prompt_usage",
       [&] { return db_.increment_prompt_usage("P").has_value(); },
       {R"(UPDATE "prompts" SET "usage" = "usage" + 1 WHERE "id" = ? COLLATE NOCASE)"}},
      {"increment_prompt_usage none", [&] { return db_.increment_prompt_usage("none").has_value(); }, {}},
      {"list_dictionary_entries",
       [&] { return db_.list_dictionary_entries().has_value(); },
       {R"(SELECT * FROM "dictionary_entries" ORDER BY "findText")"}},
      {"save_dictionary_entry",
       [&] { return db_.save_dictionary_entry(entry).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "id" FROM "dictionary_entries" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
        R"(INSERT OR REPLACE INTO "dictionary_entries" ("id", "findText", "replaceText", "isRegex", )"
        R"("isCaseSensitive", "isSmart") VALUES (?, ?, ?, ?, ?, ?))",
        "COMMIT"}},
      {"update_dictionary_entry",
       [&] { return db_.update_dictionary_entry(entry).has_value(); },
       {R"(UPDATE "dictionary_entries" SET "findText" = ?, "replaceText" = ?, "isRegex" = ?, )"
        R"("isCaseSensitive" = ?, "isSmart" = ? WHERE "id" = ? COLLATE NOCASE)"}},
      {"list_app_prompt_defaults",
       [&] { return db_.list_app_prompt_defaults().has_value(); },
       {R"(SELECT * FROM "app_prompt_defaults" ORDER BY "appName")"}},
      {"save_app_prompt_default",
       [&] { return db_.save_app_prompt_default(defaults).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "id" FROM "app_prompt_defaults" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
        R"(INSERT OR REPLACE INTO "app_prompt_defaults" ("id", "appName", "bundleIdentifier", "appPath", )"
        R"("dictationPromptId", "anchoredPromptId", "sessionPromptId", "preventAutoPaste", )"
        R"("autoPauseDictationSessions", "autoPromptIds") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        "COMMIT"}},
      {"update_app_prompt_default",
       [&] { return db_.update_app_prompt_default(defaults).has_value(); },
       {R"(UPDATE "app_prompt_defaults" SET "appName" = ?, "bundleIdentifier" = ?, "appPath" = ?, )"
        R"("dictationPromptId" = ?, "anchoredPromptId" = ?, "sessionPromptId" = ?, "preventAutoPaste" = ?, )"
        R"("autoPauseDictationSessions" = ?, "autoPromptIds" = ? WHERE "id" = ? COLLATE NOCASE)"}},
      {"find_session",
       [&] { return db_.find_session("S").has_value(); },
       {R"(SELECT * FROM "sessions" WHERE "id" = ? COLLATE NOCASE)"}},
      {"list_sessions",
       [&] { return db_.list_sessions().has_value(); },
       {R"(SELECT * FROM "sessions" ORDER BY "updatedAt" DESC)"}},
      {"insert_session_if_needed",
       [&] { return db_.insert_session_if_needed("S", "t", now, now, std::nullopt).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "id" FROM "sessions" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
        R"(INSERT OR IGNORE INTO "sessions" ("id", "title", "createdAt", "updatedAt", "endedAt", "duration") )"
        R"(VALUES (?, ?, ?, ?, ?, ?))",
        R"(UPDATE "sessions" SET "updatedAt" = ? WHERE "id" = ?)", "COMMIT"}},
      {"mark_session_in_progress",
       [&] { return db_.mark_session_in_progress("S", now).has_value(); },
       {R"(UPDATE "sessions" SET "updatedAt" = ?, "endedAt" = NULL WHERE "id" = ? COLLATE NOCASE)"}},
      {"complete_session",
       [&] { return db_.complete_session("S", now, 1).has_value(); },
       {R"(UPDATE "sessions" SET "updatedAt" = ?1, "endedAt" = ?1, "duration" = ?2 WHERE "id" = ?3 COLLATE NOCASE)"}},
      {"update_session_title",
       [&] { return db_.update_session_title("S", "t", std::nullopt).has_value(); },
       {R"(UPDATE "sessions" SET "title" = ?, "updatedAt" = COALESCE(?, "updatedAt") WHERE "id" = ? COLLATE NOCASE)"}},
      {"save_session_summary",
       [&] { return db_.save_session_summary(session).has_value(); },
       {R"(UPDATE "sessions" SET "summary_headline" = ?, "summary_text" = ?, "summary_key_topics_json" = ?, )"
        R"("summary_action_items_json" = ?, "summary_confidence" = ?, "summary_updated_at" = ? )"
        R"(WHERE "id" = ? COLLATE NOCASE)"}},
      {"delete_sessions detaching",
       [&] { return db_.delete_sessions(ids, false).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(UPDATE "transcriptions" SET "session_id" = NULL WHERE "session_id" = ? COLLATE NOCASE)",
        R"(DELETE FROM "sessions" WHERE "id" = ? COLLATE NOCASE)", "COMMIT"}},
      {"delete_sessions with transcriptions",
       [&] { return db_.delete_sessions(ids, true).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "audioFilePath" FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE AND )"
        R"("audioFilePath" IS NOT NULL)",
        R"(DELETE FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE)",
        R"(DELETE FROM "sessions" WHERE "id" = ? COLLATE NOCASE)", "COMMIT"}},
      {"find_transcription",
       [&] { return db_.find_transcription("T").has_value(); },
       {R"(SELECT * FROM "transcriptions" WHERE "id" = ? COLLATE NOCASE)"}},
      {"list_transcriptions",
       [&] { return db_.list_transcriptions().has_value(); },
       {R"(SELECT COUNT(*) FROM "transcriptions")",
        R"(SELECT * FROM "transcriptions" ORDER BY "createdAt" DESC)"}},
      {"latest_transcription",
       [&] { return db_.latest_transcription().has_value(); },
       {R"(SELECT * FROM "transcriptions" ORDER BY "createdAt" DESC LIMIT 1)"}},
      {"session_transcriptions",
       [&] { return db_.session_transcriptions("S").has_value(); },
       {R"(SELECT * FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE ORDER BY "createdAt")"}},
      {"save_transcription",
       [&] { return db_.save_transcription(transcription).has_value(); },
       {"BEGIN IMMEDIATE",
        R"(SELECT "id" FROM "transcriptions" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
        R"(INSERT OR REPLACE INTO "transcriptions" ("id", "message", "messageRaw", "createdAt", "processing_time", )"
        R"("mode_name", "language", "status", "audioFilePath", "recording_duration", "source_app_name", )"
        R"("source_bundle_identifier", "source_app_path", "session_id", "route_kind", "route_action", )"
        R"("route_confidence", "use_for_session_context", "use_for_session_summary", "auto_prompt_id", )"
        R"("auto_prompt_probability") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        "COMMIT"}},
      {"update_transcription",
       [&] { return db_.update_transcription(transcription).has_value(); },
       {R"(UPDATE "transcriptions" SET "message" = ?2, "messageRaw" = ?3, "createdAt" = ?4, )"
        R"("processing_time" = ?5, "mode_name" = ?6, "language" = ?7, "status" = ?8, "audioFilePath" = ?9, )"
        R"("recording_duration" = ?10, "source_app_name" = ?11, "source_bundle_identifier" = ?12, )"
        R"("source_app_path" = ?13, "session_id" = ?14, "route_kind" = ?15, "route_action" = ?16, )"
        R"("route_confidence" = ?17, "use_for_session_context" = ?18, "use_for_session_summary" = ?19, )"
        R"("auto_prompt_id" = ?20, "auto_prompt_probability" = ?21 WHERE "id" = ?1 COLLATE NOCASE)"}},
  };
  // History lists read on read-only connections opened at the first list;
  // opened here, they leave each operation's own statements to be seen.
  ASSERT_TRUE(db_.list_transcriptions());
  // Taken by reference, which avoids copying the function and the strings of each case.
  for (const auto& c : cases) {
    // A new capture for each case keeps the statements of earlier cases out of the comparison.
    // Trace is the lowest level of spdlog, so the SQL records get through whatever level they are
    // logged at. It has to exist before the call, or the first statements would be missed.
    support::log::Capture capture(spdlog::level::trace);
    // A failed call ends the whole test, since later cases may need the rows it should have left.
    ASSERT_TRUE(c.call()) << c.what;
    // Compares number, order and exact text, so an extra statement, a missing COMMIT or one
    // changed space fails. A mismatch doesn't stop the loop, and one run shows every operation
    // whose SQL has changed.
    EXPECT_EQ(issued_sql(capture), c.sql) << c.what;
  }
}

}  // namespace
}  // namespace tavrin_core::db
