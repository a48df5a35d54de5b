// Prompts, dictionary entries and per-application defaults in the store.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/database.h"
#include "core/default_prompts.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::db {
namespace {

using models::AppPromptDefault;
using models::DictionaryEntry;
using models::Prompt;
using models::PromptReasoning;
using testing::exec;
using testing::issued_sql;

// A prompt with its required texts; the remaining fields keep the model's defaults, and tests set
// what they need.
Prompt prompt(std::string id, std::string name) {
  Prompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.instructions = "Do it well.";
  p.prompt = "Rewrite:";
  return p;
}

// The ids in the order of the records, for models that have an id member.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

class PromptStore : public testing::StoreTest {};

// Saves one prompt with its optional fields set and one with defaults, and compares both the
// record read back and the stored columns.
TEST_F(PromptStore, SavedPromptReadsBackWithEveryField) {
  Prompt full = prompt("9F1C", "Full");
  full.reasoning = PromptReasoning::Smart;
  full.usage = 1234567890123;
  full.isPinned = true;
  full.optimized = true;
  full.reasoningAutoFingerprint = "abc123";
  full.onlyWhenAsked = true;
  Prompt plain = prompt("0A0B", "Plain");

  for (const auto& p : {full, plain}) {
    ASSERT_TRUE(db_.save_prompt(p));
    auto found = db_.find_prompt(p.id);
    ASSERT_TRUE(found) << found.error().message;
    // The lookup yields an optional, so a row that was not found fails here as well.
    EXPECT_EQ(*found, p);
  }
  EXPECT_EQ(
      query("SELECT id, reasoning, reasoningAuto, reasoningAutoFingerprint FROM prompts ORDER BY rowid"),
      (std::vector<std::string>{"9F1C|smart|1|abc123", "0A0B|fast|1|NULL"}));
}

// Ids match in any ASCII spelling for lookup, save and delete, while the row keeps the spelling it
// was first stored with.
TEST_F(PromptStore, LookupsAndSavesIgnoreAsciiCase) {
  ASSERT_TRUE(db_.save_prompt(prompt("ABCDEF-12", "Upper")));
  struct Case {
    const char* lookup;
    bool found;
  } cases[] = {
      {"ABCDEF-12", true}, {"abcdef-12", true}, {"AbCdEf-12", true}, {"ABCDEF-1", false}, {"", false}};
  for (const auto& c : cases) {
    auto found = db_.find_prompt(c.lookup);
    // Finding nothing is a success with an empty result; an error would mean that the query itself
    // failed.
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->has_value(), c.found) << c.lookup;
  }

  // A case variant saves over the stored row, which keeps its id.
  ASSERT_TRUE(db_.save_prompt(prompt("abcdef-12", "Lower")));
  EXPECT_EQ(query("SELECT id, name FROM prompts ORDER BY rowid"),
            (std::vector<std::string>{"ABCDEF-12|Lower"}));
  auto first = db_.find_prompt("Abcdef-12");
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->name, "Lower");

  // A delete by another spelling reaches the row.
  ASSERT_TRUE(db_.delete_prompt("abcDEF-12"));
  EXPECT_TRUE(query("SELECT id FROM prompts").empty());
  // Deleting an id that is not stored counts as success.
  EXPECT_TRUE(db_.delete_prompt("never-stored"));
}

// Byte order puts capitals before "_" (0x5F) and that before small letters; "é" starts with byte
// 0xC3 in UTF-8 and so comes last. Equal names are both kept.
TEST_F(PromptStore, ListsByNameInByteOrder) {
  for (const char* name : {"alpha", "Zeta", "beta", "Alpha", "_under", "émile", "Zeta"}) {
    ASSERT_TRUE(db_.save_prompt(prompt(models::new_id(), name)));
  }
  auto list = db_.list_prompts();
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> names;
  for (const auto& p : *list) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zeta", "Zeta", "_under", "alpha", "beta", "émile"}));
}

TEST_F(PromptStore, SaveUpdatesInPlaceAndAlwaysMarksAutomaticReasoning) {
  exec(
      raw_,
      "INSERT INTO prompts (id, name, instructions, prompt, reasoningAuto) VALUES ('P1', 'Old', 'i', 'p', 0);"
      "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P2', 'Other', 'i', 'p');");
  // The rowid shows how a save works: deleting and inserting again would give P1 the next free
  // number, 3, in place of 1.
  auto rowid_before = query("SELECT rowid FROM prompts WHERE id = 'P1'");

  Prompt changed = prompt("P1", "New");
  changed.usage = 7;
  ASSERT_TRUE(db_.save_prompt(changed));
  changed.name = "Newer";
  ASSERT_TRUE(db_.save_prompt(changed));

  EXPECT_EQ(query("SELECT rowid FROM prompts WHERE id = 'P1'"), rowid_before);
  // P1 was inserted with reasoningAuto 0 and has 1 after the saves. P2 was not saved and keeps the
  // column's default of 0.
  EXPECT_EQ(query("SELECT id, name, usage, reasoningAuto FROM prompts ORDER BY rowid"),
            (std::vector<std::string>{"P1|Newer|7|1", "P2|Other|0|0"}));
}

// Stored text is read regardless of case and surrounding white space, and a value that is not
// known reads as Fast instead of failing.
TEST_F(PromptStore, ReasoningReadsThroughNormalization) {
  struct Case {
    const char* stored;
    PromptReasoning expected;
  } cases[] = {{"smart", PromptReasoning::Smart},
               {" SMART\n", PromptReasoning::Smart},
               {"fast", PromptReasoning::Fast},
               {"smartest", PromptReasoning::Fast},
               {"", PromptReasoning::Fast}};
  for (const auto& c : cases) {
    exec(raw_, fmt::format("DELETE FROM prompts; INSERT INTO prompts (id, name, instructions, prompt, "
                           "reasoning) VALUES ('R', 'n', 'i', 'p', '{}')",
                           c.stored));
    auto found = db_.find_prompt("R");
    ASSERT_TRUE(found && found->has_value()) << c.stored;
    EXPECT_EQ((*found)->reasoning, c.expected) << '"' << c.stored << '"';
  }
}

TEST_F(PromptStore, IncrementUsageSkipsTheReservedNoneId) {
  exec(raw_,
       "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('none', 'a', 'i', 'p'), ('NONE', 'b', "
       "'i', "
       "'p'), ('ID-7', 'c', 'i', 'p')");
  // The counts are running totals after each call, so the order of the cases matters: "id-7"
  // brings the third row to 1 and "ID-7" then to 2. An unknown id succeeds and changes nothing.
  struct Case {
    const char* id;
    std::vector<std::string> usage;  // of none, NONE, ID-7
  } cases[] = {
      {"none", {"0", "0", "0"}}, {"NONE", {"0", "0", "0"}},  // "none" is reserved in any letter case
      {"id-7", {"0", "0", "1"}}, {"ID-7", {"0", "0", "2"}}, {"unknown", {"0", "0", "2"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.increment_prompt_usage(c.id)) << c.id;
    EXPECT_EQ(query("SELECT usage FROM prompts ORDER BY rowid"), c.usage) << c.id;
  }
}

// A transcription and the count of its prompt share one transaction, yet the transcription is kept
// when the count fails.
TEST_F(PromptStore, SavingCountingCommitsOnceAndAFailedCountKeepsTheRow) {
  exec(raw_, "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('ID-7', 'c', 'i', 'p')");
  struct Case {
    const char* what;
    const char* prompt_id;
    bool count_fails;
    const char* usage;
  } cases[] = {
      {"counted", "id-7", false, "1"},
      {"reserved", "NONE", false, "1"},
      {"count refused", "ID-7", true, "1"},
  };
  int stored = 0;
  for (const auto& c : cases) {
    if (c.count_fails) {
      // The trigger stays in place from here on, so the failing case has to be the last. ABORT
      // undoes the refused update alone and leaves the transaction open, which is why the saved
      // row can still be committed.
      exec(raw_, "CREATE TRIGGER refuse BEFORE UPDATE ON prompts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    support::log::Capture capture(spdlog::level::trace);
    auto both = db_.save_transcription_counting(models::Transcription::create("m", "r"), c.prompt_id);
    auto sql = issued_sql(capture);
    EXPECT_TRUE(both.saved) << c.what;
    // A reserved id counts as success although no usage changes; a refused update is reported here
    // and not through saved.
    EXPECT_EQ(both.counted.has_value(), !c.count_fails) << c.what;
    // A second COMMIT would mean that the row and the count were written separately.
    EXPECT_EQ(std::ranges::count(sql, std::string("COMMIT")), 1) << c.what;
    EXPECT_EQ(query("SELECT COUNT(*) FROM transcriptions"),
              std::vector<std::string>{std::to_string(++stored)})
        << c.what;
    EXPECT_EQ(query("SELECT usage FROM prompts"), std::vector<std::string>{c.usage}) << c.what;
  }
}

TEST_F(PromptStore, SeedingInsertsTheNineBuiltInPromptsOnce) {
  ASSERT_TRUE(db_.seed_default_prompts());
  std::vector<std::string> expected;
  for (const auto& p : default_prompts::DEFAULT_PROMPTS) {
    // The fixed part stands for usage 0, not pinned, optimized, automatic reasoning and no
    // fingerprint, in the order of the columns selected below.
    expected.push_back(fmt::format("{}|{}|{}|{}|0|0|1|1|NULL|{}", p.id, p.name, p.prompt,
                                   p.reasoning.as_str(), p.onlyWhenAsked ? 1 : 0));
  }
  const std::string columns =
      "SELECT id, name, prompt, reasoning, usage, isPinned, optimized, reasoningAuto, "
      "reasoningAutoFingerprint, "
      "onlyWhenAsked FROM prompts ORDER BY rowid";
  EXPECT_EQ(query(columns), expected);
  for (const auto& p : default_prompts::DEFAULT_PROMPTS) {
    auto found = db_.find_prompt(p.id);
    ASSERT_TRUE(found && found->has_value());
    // Compared through the store and apart from the query above, so that a failure names the
    // prompt.
    EXPECT_EQ((*found)->instructions, p.instructions) << p.name;
  }

  // Again, and after the user deleted all but one: nothing is added.
  ASSERT_TRUE(db_.seed_default_prompts());
  EXPECT_EQ(query(columns), expected);
  exec(raw_, "DELETE FROM prompts WHERE rowid > 1");
  ASSERT_TRUE(db_.seed_default_prompts());
  // One remaining prompt is enough to stop the seeding, so prompts that a user deleted do not come
  // back.
  EXPECT_EQ(query("SELECT COUNT(*) FROM prompts"), std::vector<std::string>{"1"});
}

// A trigger refuses one built-in prompt by name. The test needs a prompt of that name among the
// defaults, or the seeding would succeed.
TEST_F(PromptStore, SeedingThatFailsMidwayLeavesNoPrompt) {
  exec(raw_,
       "CREATE TRIGGER refuse BEFORE INSERT ON prompts WHEN NEW.name = 'Engineering Task' "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto seeded = db_.seed_default_prompts();
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().message, "refused by test");
  // Prompts inserted before the refused one are rolled back with it.
  EXPECT_EQ(query("SELECT COUNT(*) FROM prompts"), std::vector<std::string>{"0"});

  // The store is still usable and nothing is left open.
  exec(raw_, "DROP TRIGGER refuse");
  ASSERT_TRUE(db_.seed_default_prompts());
  EXPECT_EQ(query("SELECT COUNT(*) FROM prompts"), std::vector<std::string>{"9"});
}

class DictionaryStore : public testing::StoreTest {};

DictionaryEntry entry(std::string id, std::string find, std::string replace) {
  DictionaryEntry e;
  e.id = std::move(id);
  e.findText = std::move(find);
  e.replaceText = std::move(replace);
  return e;
}

// Saving inserts or replaces the whole entry, while updating changes a stored row and reports
// whether there was one.
TEST_F(DictionaryStore, SaveReplacesUpdateChangesOnlyStoredRows) {
  DictionaryEntry first = entry("D-1", "teh", "the");
  first.isRegex = true;
  first.isCaseSensitive = false;
  first.isSmart = true;
  ASSERT_TRUE(db_.save_dictionary_entry(first));
  ASSERT_TRUE(db_.save_dictionary_entry(entry("D-2", "Acme", "ACME")));

  // The replacement leaves the flags at their defaults, so the stored row must go from 1, 0, 1
  // back to 0, 1, 0 and keep nothing of the old entry.
  DictionaryEntry replaced = entry("D-1", "recieve", "receive");
  ASSERT_TRUE(db_.save_dictionary_entry(replaced));
  EXPECT_EQ(
      query("SELECT id, findText, isRegex, isCaseSensitive, isSmart FROM dictionary_entries ORDER BY id"),
      (std::vector<std::string>{"D-1|recieve|0|1|0", "D-2|Acme|0|1|0"}));

  struct Case {
    DictionaryEntry change;
    bool matched;
  } cases[] = {
      {entry("d-2", "acme", "Acme Inc."), true},
      {entry("D-404", "ghost", "ghost"), false},
  };
  for (const auto& c : cases) {
    auto updated = db_.update_dictionary_entry(c.change);
    ASSERT_TRUE(updated) << updated.error().message;
    // An update without a matching row is no error; it returns false and inserts nothing.
    EXPECT_EQ(*updated, c.matched) << c.change.id;
  }
  auto list = db_.list_dictionary_entries();
  ASSERT_TRUE(list) << list.error().message;
  // By find text in byte order; the update kept the stored id's spelling.
  ASSERT_EQ(ids_of(*list), (std::vector<std::string>{"D-2", "D-1"}));
  EXPECT_EQ((*list)[0].replaceText, "Acme Inc.");
  EXPECT_EQ((*list)[1], replaced);
}

class AppDefaultStore : public testing::StoreTest {};

// The stored id keeps its first spelling, "abc", while the content comes from the entry saved as
// "ABC".
TEST_F(DictionaryStore, SaveOfACaseVariantReplacesTheStoredRow) {
  ASSERT_TRUE(db_.save_dictionary_entry(entry("abc", "teh", "the")));
  ASSERT_TRUE(db_.save_dictionary_entry(entry("ABC", "recieve", "receive")));
  EXPECT_EQ(query("SELECT id, findText FROM dictionary_entries"), std::vector<std::string>{"abc|recieve"});
}

AppPromptDefault app(std::string id, std::string name) {
  AppPromptDefault d;
  d.id = std::move(id);
  d.appName = std::move(name);
  // Built from the field and not from the parameter, which has been moved from by now.
  d.bundleIdentifier = "org.example." + d.appName;
  d.appPath = "/usr/bin/" + d.appName;
  return d;
}

TEST_F(AppDefaultStore, SaveListAndUpdate) {
  AppPromptDefault full = app("A-1", "terminal");
  full.dictationPromptId = "P-1";
  full.anchoredPromptId = "P-2";
  full.sessionPromptId = "P-3";
  full.preventAutoPaste = true;
  full.autoPauseDictationSessions = true;
  full.autoPromptIds = "P-1, P-2";
  ASSERT_TRUE(db_.save_app_prompt_default(full));
  ASSERT_TRUE(db_.save_app_prompt_default(app("A-2", "Editor")));
  ASSERT_TRUE(db_.save_app_prompt_default(app("A-3", "Browser")));

  auto list = db_.list_app_prompt_defaults();
  ASSERT_TRUE(list) << list.error().message;
  // Sorted by application name in byte order: Browser, Editor, then terminal, whose small letter
  // comes after the capitals.
  EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"A-3", "A-2", "A-1"}));
  EXPECT_EQ(list->back(), full);
  // An entry saved with defaults has "none" for a prompt and an empty list of automatic prompts.
  EXPECT_EQ(query("SELECT dictationPromptId, autoPromptIds FROM app_prompt_defaults WHERE id = 'A-2'"),
            std::vector<std::string>{"none|"});

  AppPromptDefault renamed = app("a-2", "Writer");
  renamed.preventAutoPaste = true;
  auto updated = db_.update_app_prompt_default(renamed);
  ASSERT_TRUE(updated && *updated);
  auto missing = db_.update_app_prompt_default(app("A-404", "Ghost"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Rowid order shows that the update changed A-2 in place, and that A-404 was not added.
  EXPECT_EQ(query("SELECT id, appName, preventAutoPaste FROM app_prompt_defaults ORDER BY rowid"),
            (std::vector<std::string>{"A-1|terminal|1", "A-2|Writer|1", "A-3|Browser|0"}));

  // Saving a case variant replaces the stored row too.
  ASSERT_TRUE(db_.save_app_prompt_default(app("a-3", "Viewer")));
  EXPECT_EQ(query("SELECT id, appName FROM app_prompt_defaults ORDER BY id"),
            (std::vector<std::string>{"A-1|terminal", "A-2|Writer", "A-3|Viewer"}));
}

class DeleteByIds : public testing::StoreTest {
 protected:
  // Inserts the ids ID-0001 up to the given count in one statement, with a recursive query that
  // supplies the numbers.
  void fill_dictionary(int count) {
    exec(raw_, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                           "INSERT INTO dictionary_entries (id, findText, replaceText) "
                           "SELECT printf('ID-%04d', i), 'f', 'r' FROM n",
                           count));
  }
  // Both ends are included. The lower-case form serves to check that deletion ignores case.
  std::vector<std::string> ids(int from, int to, bool lower = false) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
      out.push_back(fmt::format(fmt::runtime(lower ? "id-{:04}" : "ID-{:04}"), i));
    return out;
  }
};

// Large deletions are split so that one statement carries at most 250 ids, and one transaction
// encloses the parts.
TEST_F(DeleteByIds, DeletesInRunsOf250InOneTransaction) {
  fill_dictionary(700);
  auto doomed = ids(1, 599, true);
  doomed.push_back("ID-9999");  // unknown ids are no error
  ASSERT_EQ(doomed.size(), 600u);

  support::log::Capture capture(spdlog::level::trace);
  ASSERT_TRUE(db_.delete_by_ids(models::DataTable::DictionaryEntries, doomed));
  auto sql = issued_sql(capture);
  const std::string head = R"(DELETE FROM "dictionary_entries" WHERE "id" COLLATE NOCASE IN ()";
  // The 600 ids give runs of 250, 250 and 100.
  EXPECT_EQ(sql, (std::vector<std::string>{"BEGIN IMMEDIATE", head + placeholders(250) + ")",
                                           head + placeholders(250) + ")", head + placeholders(100) + ")",
                                           "COMMIT"}));
  // Of 700 rows the 599 known ids are gone, which leaves 101, beginning with ID-0600.
  EXPECT_EQ(query("SELECT COUNT(*), MIN(id) FROM dictionary_entries"),
            std::vector<std::string>{"101|ID-0600"});
}

TEST_F(DeleteByIds, EmptyListIssuesNothing) {
  fill_dictionary(3);
  support::log::Capture capture(spdlog::level::trace);
  ASSERT_TRUE(db_.delete_by_ids(models::DataTable::DictionaryEntries, {}));
  // An empty list does not even begin a transaction.
  EXPECT_TRUE(issued_sql(capture).empty());
  EXPECT_EQ(query("SELECT COUNT(*) FROM dictionary_entries"), std::vector<std::string>{"3"});
}

TEST_F(DeleteByIds, FailureInALaterRunDeletesNothing) {
  fill_dictionary(600);
  // ID-0550 falls into the third run, ids 501 to 600, so two runs have deleted 500 rows by the
  // time the trigger refuses.
  exec(raw_,
       "CREATE TRIGGER refuse BEFORE DELETE ON dictionary_entries WHEN OLD.id = 'ID-0550' "
       "BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
  auto deleted = db_.delete_by_ids(models::DataTable::DictionaryEntries, ids(1, 600));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "kept by test");
  // The rows of the first two runs are back as well.
  EXPECT_EQ(query("SELECT COUNT(*) FROM dictionary_entries"), std::vector<std::string>{"600"});

  // No transaction was left open: the next change goes through.
  ASSERT_TRUE(db_.delete_by_ids(models::DataTable::DictionaryEntries, ids(1, 10)));
  EXPECT_EQ(query("SELECT COUNT(*) FROM dictionary_entries"), std::vector<std::string>{"590"});
}

TEST_F(DeleteByIds, MissingTableFails) {
  exec(raw_, "DROP TABLE app_prompt_defaults");
  auto deleted = db_.delete_by_ids(models::DataTable::AppPromptDefaults, ids(1, 2));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "no such table: app_prompt_defaults");
}

// Puts a row with the same id into each table and deletes from one table after another, so a wrong
// mapping would show up as a row missing elsewhere.
TEST_F(DeleteByIds, EveryTableMapsToItsOwnStoredTable) {
  exec(raw_,
       "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('X', 'n', 'i', 'p');"
       "INSERT INTO dictionary_entries (id, findText, replaceText) VALUES ('X', 'f', 'r');"
       "INSERT INTO app_prompt_defaults (id, appName, bundleIdentifier, appPath) VALUES ('X', 'a', 'b', 'c');"
       "INSERT INTO sessions (id, title, createdAt, updatedAt) VALUES ('X', 't', 'c', 'u');"
       "INSERT INTO transcriptions (id, message, messageRaw, createdAt) VALUES ('X', 'm', 'r', 'c');");
  struct Case {
    models::DataTable table;
    const char* stored;
  } cases[] = {
      {models::DataTable::Prompts, "prompts"},
      {models::DataTable::DictionaryEntries, "dictionary_entries"},
      {models::DataTable::AppPromptDefaults, "app_prompt_defaults"},
      {models::DataTable::Sessions, "sessions"},
      {models::DataTable::Transcriptions, "transcriptions"},
  };
  // The tables whose row must still be there; each round takes out the one it has just emptied.
  std::vector<std::string> left = {"prompts", "dictionary_entries", "app_prompt_defaults", "sessions",
                                   "transcriptions"};
  const std::vector<std::string> x = {"x"};
  for (const auto& c : cases) {
    EXPECT_EQ(table_name(c.table), c.stored);
    ASSERT_TRUE(db_.delete_by_ids(c.table, x)) << c.stored;
    std::erase(left, c.stored);
    for (const auto& table : left) {
      EXPECT_EQ(query(fmt::format("SELECT COUNT(*) FROM {}", table)), std::vector<std::string>{"1"})
          << "deleting from " << c.stored << " touched " << table;
    }
    EXPECT_EQ(query(fmt::format("SELECT COUNT(*) FROM {}", c.stored)), std::vector<std::string>{"0"});
  }
}

TEST(Placeholders, JoinsQuestionMarksWithCommaAndSpace) {
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?, ?, ?");
  // Each mark takes three characters with its separator, and the last has none: 750 - 2 = 748.
  EXPECT_EQ(placeholders(250).size(), 250u * 3 - 2);
}

}  // namespace
}  // namespace tavrin_core::db
