/*
 * Checks the sync bookkeeping kept in SQLite next to the application's own tables. Edits go in
 * through the application's connections, triggers count them in sync_rows, and the engine's
 * connection reads and changes that bookkeeping, so the tests also show how separate connections
 * to one file work together. The dirty column is a counter, not a flag: an insert or a deletion
 * adds one, an update that touches a watched column adds two. The triggers are in place before a
 * test body starts, so a test that needs untracked data must call store::forget first.
 */
#include "sync_core/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sync_core/tests/store_test_support.h"

namespace tavrin_sync_core {
namespace {

using testing::exec;
using testing::rows;

// Unix time in milliseconds, the unit of changed_ms, so the two compare directly.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prompts made here with the same id differ only in name, so a second save under a new name is an
// edit. The id keeps its case here, while the bookkeeping is looked up in lower case.
tavrin_core::models::Prompt prompt(std::string id, std::string name) {
  tavrin_core::models::Prompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.instructions = "Fix the grammar.";
  p.prompt = "Rewrite: {{text}}";
  return p;
}

// The base constructor has already created the bookkeeping tables when SetUp runs, and the
// triggers need them as soon as the first edit fires.
class StoreTest : public testing::TwoConnections {
 protected:
  void SetUp() override { install(); }

  // Leaves session_id NULL, the starting point for the cases that set NULL to NULL and NULL to a
  // value.
  void insert_transcription(const std::string& id) {
    exec(app_sql_,
         "INSERT INTO transcriptions (id, message, messageRaw, createdAt, audioFilePath, session_id) "
         "VALUES ('" +
             id + "', 'hello', 'hello', '2024-03-01 10:00:00.000', '/tmp/a.wav', NULL)");
  }
};

TEST_F(StoreTest, EditsFromTheApplicationsConnectionCountUpInTheBookkeeping) {
  // Taken before the save, so it bounds changed_ms from below. The five seconds of slack on either
  // side absorb small differences between the two readings of the clock.
  int64_t before = now_ms();
  ASSERT_TRUE(app_.save_prompt(prompt("0A1B-PROMPT", "Grammar")));
  auto row = store::find_row(engine_, "prompts", "0a1b-prompt");
  ASSERT_TRUE(row && *row) << "the insert was not tracked under the lower-case id";
  EXPECT_EQ((*row)->dirty, 1);
  // The trigger only counts the edit and notes its time; the row has no clock until one is saved
  // to it.
  EXPECT_FALSE((*row)->hlc);
  // The trigger computes the time inside SQLite; it is the wall clock's now.
  EXPECT_GE((*row)->changed_ms, before - 5000);
  EXPECT_LE((*row)->changed_ms, now_ms() + 5000);

  ASSERT_TRUE(app_.save_prompt(prompt("0A1B-PROMPT", "Grammar and tone")));
  EXPECT_EQ(dirty("prompts", "0a1b-prompt"), 3);
  ASSERT_TRUE(app_.delete_prompt("0A1B-PROMPT"));
  EXPECT_EQ(dirty("prompts", "0a1b-prompt"), 4) << "a deletion must keep the row so it is pushed";
}

// Change detection has to treat NULL as a value: a plain <> between NULL and 'S-1' yields NULL in
// SQL, and the last case would go uncounted.
TEST_F(StoreTest, UpdatesMarkOnlyWhenAWatchedColumnChanges) {
  insert_transcription("T-1");
  ASSERT_EQ(dirty("transcriptions", "t-1"), 1);
  struct Case {
    const char* what;
    const char* sql;
    int64_t dirty_after;
  };
  // The cases run in order on one row and dirty_after is cumulative. The first three must leave
  // the count at 1, then the last two take it from 1 to 3 and from 3 to 5, so moving or adding a
  // case shifts the numbers after it.
  const Case cases[] = {
      {"only the local audio path", "UPDATE transcriptions SET audioFilePath = '/tmp/b.wav' WHERE id = 'T-1'",
       1},
      {"a value set to itself", "UPDATE transcriptions SET message = 'hello' WHERE id = 'T-1'", 1},
      {"NULL set to NULL", "UPDATE transcriptions SET session_id = NULL WHERE id = 'T-1'", 1},
      {"the message", "UPDATE transcriptions SET message = 'hello there' WHERE id = 'T-1'", 3},
      {"NULL to a value", "UPDATE transcriptions SET session_id = 'S-1' WHERE id = 'T-1'", 5},
  };
  for (const auto& c : cases) {
    exec(app_sql_, c.sql);
    EXPECT_EQ(dirty("transcriptions", "t-1"), c.dirty_after) << c.what;
  }
}

// An update that counts adds one for the old id and one for the new id. When the id stays the same
// both land on one row, hence the usual step of two; when T-2 becomes T-3 each gets one.
TEST_F(StoreTest, AnIdOnlyUpdateMarksNothingWhileAnIdChangeWithAColumnMarksBothIds) {
  insert_transcription("T-1");
  exec(app_sql_, "UPDATE transcriptions SET id = 'T-2' WHERE id = 'T-1'");
  // Index 0 is enough because t-1 is the only bookkeeping row at this point. The count of 1 is the
  // one left by the insert.
  EXPECT_EQ(tracked("transcriptions", "t-1"),
            "1|NULL|" + rows(app_sql_, "SELECT changed_ms FROM sync_rows")[0]);
  EXPECT_EQ(tracked("transcriptions", "t-2"), "none");

  exec(app_sql_, "UPDATE transcriptions SET id = 'T-3', message = 'moved' WHERE id = 'T-2'");
  EXPECT_EQ(dirty("transcriptions", "t-2"), 1);
  EXPECT_EQ(dirty("transcriptions", "t-3"), 1);
}

TEST_F(StoreTest, AnEditAfterAStampClearsTheClock) {
  ASSERT_TRUE(app_.save_prompt(prompt("P-1", "One")));
  auto row = store::find_row(engine_, "prompts", "p-1");
  ASSERT_TRUE(row && *row);
  (*row)->hlc = Hlc{1700000000000, 2, "dev"};
  // Saving the row stores the clock and leaves the count at 1, so a stamp by itself is not taken
  // for an edit.
  ASSERT_TRUE(store::save_row(engine_, **row));
  // The first 21 characters are the count, the separator and the clock; the cut drops changed_ms,
  // which varies from run to run.
  EXPECT_EQ(tracked("prompts", "p-1").substr(0, 21), "1|1700000000000.2.dev");
  ASSERT_TRUE(app_.save_prompt(prompt("P-1", "Two")));
  auto after = store::find_row(engine_, "prompts", "p-1");
  ASSERT_TRUE(after && *after);
  EXPECT_FALSE((*after)->hlc);
  EXPECT_EQ((*after)->dirty, 3);
}

TEST_F(StoreTest, MarkPushedClearsDirtyUnlessTheRowChangedDuringThePush) {
  ASSERT_TRUE(app_.save_prompt(prompt("P-1", "One")));
  ASSERT_TRUE(app_.save_prompt(prompt("P-2", "Two")));
  exec(engine_, "UPDATE sync_rows SET error = 'failed before', held_record = '{}'");
  for (auto* id : {"p-1", "p-2"}) {
    // This snapshot has to be read before the edit below. It carries dirty 1, and for P-2 the
    // stored count is 3 by the time mark_pushed runs, which is how a change during the push shows.
    auto pushed = store::find_row(engine_, "prompts", id);
    ASSERT_TRUE(pushed && *pushed);
    (*pushed)->hlc = Hlc{10, 0, "dev"};
    (*pushed)->record_key = std::string("key-") + id;
    // P-2 is edited while its push is in flight.
    if (std::string(id) == "p-2") {
      ASSERT_TRUE(app_.save_prompt(prompt("P-2", "Two, edited")));
    }
    ASSERT_TRUE(store::mark_pushed(engine_, **pushed, 41));
  }
  // Both rows take their record key and sequence number 41, and both lose the old error and held
  // record. Only p-1 ends with dirty 0 and its clock; p-2 keeps 3 and the empty clock left by the
  // edit, so it is still due for a push.
  EXPECT_EQ(
      rows(app_sql_,
           "SELECT row_id, record_key, hlc, server_seq, dirty, error, held_record FROM sync_rows "
           "ORDER BY row_id"),
      (std::vector<std::string>{"p-1|key-p-1|10.0.dev|41|0|NULL|NULL", "p-2|key-p-2|NULL|41|3|NULL|NULL"}));

  // A row without bookkeeping is no error and gains none.
  auto ghost = store::SyncRow::new_row("prompts", "ghost");
  ASSERT_TRUE(store::mark_pushed(engine_, ghost, 5));
  EXPECT_EQ(tracked("prompts", "ghost"), "none");
}

TEST_F(StoreTest, TriggersAreRebuiltNotDuplicatedAndMissingTablesAreSkipped) {
  // SetUp has installed the triggers once already, so this is the repeat run. Each table must
  // still have three.
  install();
  // An underscore matches any character in LIKE, so it is escaped to count only names with the
  // literal prefix.
  auto count = [&](const sqlite::Connection& c) {
    return rows(c,
                "SELECT tbl_name, count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                "'tavrin\\_sync\\_%' ESCAPE '\\' GROUP BY tbl_name ORDER BY tbl_name");
  };
  EXPECT_EQ(count(app_sql_), (std::vector<std::string>{"app_prompt_defaults|3", "dictionary_entries|3",
                                                       "prompts|3", "sessions|3", "transcriptions|3"}));

  // This database has no sessions table and only a few columns in the others. Installing, marking,
  // deleting and reading must all succeed on it.
  tavrin_testing::TempDir other;
  auto partial = testing::open_or_fail(other / "partial.sqlite");
  exec(partial,
       "CREATE TABLE prompts (id TEXT PRIMARY KEY, name TEXT); CREATE TABLE dictionary_entries (id TEXT "
       "PRIMARY KEY, findText TEXT); CREATE TABLE app_prompt_defaults (id TEXT PRIMARY KEY, appName TEXT); "
       "CREATE TABLE transcriptions (id TEXT PRIMARY KEY, message TEXT, audioFilePath TEXT);");
  ASSERT_TRUE(store::create_tables(partial));
  ASSERT_TRUE(store::install_triggers(partial));
  EXPECT_EQ(count(partial), (std::vector<std::string>{"app_prompt_defaults|3", "dictionary_entries|3",
                                                      "prompts|3", "transcriptions|3"}));
  int64_t clock_ms = 0, counter = 0;
  EXPECT_TRUE(store::mark_existing_rows(partial, "dev", 1, clock_ms, counter));
  EXPECT_TRUE(store::delete_local_row(partial, "sessions", "s-1"));
  // Two layers of result: the call succeeds, and the value inside is empty because there is no
  // such row to read.
  auto read = store::read_fields(partial, "sessions", "s-1");
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);

  // After forget the sync_rows table still exists but is empty, since the last query has to
  // prepare and return nothing. The save in between leaves no trace because its triggers are gone.
  ASSERT_TRUE(store::forget(engine_));
  EXPECT_TRUE(count(app_sql_).empty());
  ASSERT_TRUE(app_.save_prompt(prompt("P-9", "Untracked")));
  EXPECT_TRUE(rows(app_sql_, "SELECT * FROM sync_rows").empty());
}

// The engine's lookups of record rows by lower("id") and of bookkeeping rows
// by record key, as the engine writes them, use indexes and never scan.
TEST_F(StoreTest, RowLookupsUseIndexesThatLeavingTheSpaceDrops) {
  // EXPLAIN QUERY PLAN does not run the statement, so the ? parameters can stay unbound and the
  // UPDATE and DELETE texts change nothing.
  auto plan = [&](const std::string& query) {
    std::string out;
    for (const auto& line : rows(app_sql_, "EXPLAIN QUERY PLAN " + query)) out += line + "\n";
    return out;
  };
  for (std::string_view table : store::RECORD_TABLES) {
    auto name = store::quoted(table);
    auto index = fmt::format("tavrin_sync_{}_lower_id_index", table);
    // SQLite uses an index on an expression only if the query contains that same expression.
    // Writing the condition differently from lower("id") would turn these lookups into full scans
    // without any error.
    for (const auto& query : {fmt::format(R"(SELECT * FROM {} WHERE lower("id") = ? LIMIT 1)", name),
                              fmt::format(R"(SELECT 1 FROM {} WHERE lower("id") = ?)", name),
                              fmt::format(R"(UPDATE {} SET "id" = "id" WHERE lower("id") = ?)", name),
                              fmt::format(R"(DELETE FROM {} WHERE lower("id") = ?)", name)}) {
      auto used = plan(query);
      EXPECT_NE(used.find(index), std::string::npos) << query << "\n" << used;
      EXPECT_EQ(used.find("SCAN"), std::string::npos) << query << "\n" << used;
    }
  }
  auto by_key = plan(R"(SELECT * FROM "sync_rows" WHERE "record_key" = ? LIMIT 1)");
  EXPECT_NE(by_key.find("sync_rows_record_key_index"), std::string::npos) << by_key;

  ASSERT_TRUE(store::forget(engine_));
  EXPECT_EQ(rows(app_sql_, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%lower_id_index'"),
            std::vector<std::string>{"0"});
}

TEST_F(StoreTest, MarkExistingRowsStampsEveryRowFromItsOwnDates) {
  // With the triggers still installed, the inserts below would be counted as edits and the rows
  // would already have bookkeeping before mark_existing_rows ran.
  ASSERT_TRUE(store::forget(engine_));
  ASSERT_TRUE(app_.save_prompt(prompt("P-1", "One")));
  exec(app_sql_,
       "INSERT INTO sessions (id, title, createdAt, updatedAt) VALUES "
       "('S-A', 'a', '2024-01-01 00:00:00', '2024-03-01 10:00:00.250'), "
       "('S-B', 'b', '2024-02-01T00:00:00Z', 'yesterday'), "
       "('S-C', 'c', '2024-01-01 00:00:00', '1969-12-31 23:59:59')");
  const int64_t fallback = 1800000000000;
  int64_t clock_ms = 0, counter = 7;
  ASSERT_TRUE(store::mark_existing_rows(engine_, "dev.1", fallback, clock_ms, counter));
  // S-A takes its updatedAt. S-B has an unreadable updatedAt and takes createdAt instead. S-C has
  // a readable updatedAt, but it lies before 1970, so the fallback is used and not createdAt. The
  // prompt gets the fallback too. Every stamp has counter 0.
  EXPECT_EQ(rows(app_sql_, "SELECT \"table\", row_id, hlc, dirty, changed_ms FROM sync_rows ORDER BY row_id"),
            (std::vector<std::string>{"prompts|p-1|1800000000000.0.dev.1|1|1800000000000",
                                      "sessions|s-a|1709287200250.0.dev.1|1|1709287200250",
                                      "sessions|s-b|1706745600000.0.dev.1|1|1706745600000",
                                      "sessions|s-c|1800000000000.0.dev.1|1|1800000000000"}));
  // The clock moves up to the latest stamp given out, and the counter restarts from 7 to 0 with
  // it.
  EXPECT_EQ(clock_ms, fallback);
  EXPECT_EQ(counter, 0);

  // A clock already ahead stays; existing bookkeeping counts up.
  clock_ms = fallback + 5;
  counter = 3;
  ASSERT_TRUE(store::mark_existing_rows(engine_, "dev.1", fallback, clock_ms, counter));
  EXPECT_EQ(clock_ms, fallback + 5);
  EXPECT_EQ(counter, 3);
  // Marking a row that already has bookkeeping adds one, from 1 to 2.
  EXPECT_EQ(dirty("sessions", "s-a"), 2);
}

TEST_F(StoreTest, StateAndRowsReadBackAsWritten) {
  auto empty = store::load_state(engine_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // The last number is the largest unsigned 32-bit value, which would come back wrong if it passed
  // through a signed 32-bit integer.
  store::SyncState state{"space-1", "dev-1", std::nullopt, 42, 50, 1699999999999, 3, 4294967295u};
  ASSERT_TRUE(store::save_state(engine_, state));
  state.last_error = "server returned 500: boom";
  ASSERT_TRUE(store::save_state(engine_, state));
  auto loaded = store::load_state(engine_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, state);
  EXPECT_EQ(rows(app_sql_, "SELECT count(*) FROM sync_state"), std::vector<std::string>{"1"});

  auto row = store::SyncRow::new_row("sessions", "s-1");
  row.record_key = "ab12";
  row.hlc = Hlc{5, 6, "dev.with.stops"};
  row.server_seq = 9;
  row.dirty = 2;
  row.changed_ms = 77;
  // The keys are deliberately out of alphabetical order: the stored text must keep zeta before
  // alpha, which a sorting JSON object would not.
  row.unknown_fields = fields::FieldMap::parse(R"({"zeta":1,"alpha":{"$b64":"AP8Q"}})");
  row.held_record = R"({"v":2})";
  row.error = "dirty row has no hlc";
  ASSERT_TRUE(store::save_row(engine_, row));
  EXPECT_EQ(rows(app_sql_, "SELECT unknown_fields FROM sync_rows"),
            std::vector<std::string>{R"({"zeta":1,"alpha":{"$b64":"AP8Q"}})"});
  auto found = store::find_row(engine_, "sessions", "s-1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, row);
  auto by_key = store::find_row_by_record_key(engine_, "ab12");
  ASSERT_TRUE(by_key && *by_key);
  EXPECT_EQ((*by_key)->row_id, "s-1");
  auto clean = store::SyncRow::new_row("prompts", "p-ok");
  ASSERT_TRUE(store::save_row(engine_, clean));
  // The clean row has no error and must be left out of the list.
  auto failing = store::failing_rows(engine_);
  ASSERT_TRUE(failing);
  EXPECT_EQ(store::failing_changes(*failing),
            (std::vector<store::FailingChange>{{"sessions", "s-1", "dirty row has no hlc"}}));
}

TEST_F(StoreTest, UnreadableClockAndUnknownFieldsReadAsNone) {
  exec(app_sql_,
       "INSERT INTO sync_rows (\"table\", row_id, hlc, unknown_fields, dirty) VALUES "
       "('prompts', 'p-1', '01.0.dev', '[1,2]', 1), ('prompts', 'p-2', '1.0.dev', 'not json', 1)");
  // The leading zero in '01.0.dev' makes the clock text non-canonical, and '[1,2]' is valid JSON
  // but no object. Each is read as absent while the find itself succeeds.
  auto first = store::find_row(engine_, "prompts", "p-1");
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((*first)->hlc);
  EXPECT_TRUE((*first)->unknown_fields.is_object() && (*first)->unknown_fields.empty());
  // Saving the row back replaces both unreadable texts with NULL, so the originals do not survive
  // a read and save.
  ASSERT_TRUE(store::save_row(engine_, **first));
  EXPECT_EQ(tracked("prompts", "p-1"), "1|NULL|0");
  EXPECT_EQ(rows(app_sql_, "SELECT unknown_fields FROM sync_rows WHERE row_id = 'p-1'"),
            std::vector<std::string>{"NULL"});
  // A column of the wrong type is an error, not a silent default.
  exec(app_sql_, "UPDATE sync_rows SET dirty = 'many' WHERE row_id = 'p-2'");
  auto wrong = store::find_row(engine_, "prompts", "p-2");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, SyncError::Kind::Database);
}

TEST_F(StoreTest, DirtyRowsComeByChangeTimeThenTableThenId) {
  exec(app_sql_,
       "INSERT INTO sync_rows (\"table\", row_id, dirty, changed_ms) VALUES "
       "('sessions', 'b', 1, 20), ('prompts', 'z', 2, 20), ('prompts', 'a', 1, 30), "
       "('prompts', 'clean', 0, 1), ('dictionary_entries', 'x', 1, 10)");
  // The row 'clean' has the earliest time but dirty 0, so it is left out. At time 20 the table
  // name decides, and prompts/z comes before sessions/b.
  auto dirty = store::dirty_rows(engine_);
  ASSERT_TRUE(dirty);
  std::vector<std::string> order;
  for (const auto& row : *dirty) order.push_back(row.table + "/" + row.row_id);
  EXPECT_EQ(order,
            (std::vector<std::string>{"dictionary_entries/x", "prompts/z", "sessions/b", "prompts/a"}));
}

TEST_F(StoreTest, AWriteLockOnOneConnectionMakesTheOtherWaitThenSucceed) {
  // The application holds a write transaction; the engine's write waits.
  exec(app_sql_,
       "BEGIN IMMEDIATE; INSERT INTO prompts (id, name, instructions, prompt) VALUES ('P-L', 'l', '', '');");
  std::atomic<bool> released{false};
  // The flag is set before the COMMIT. The waiting write can finish only after the commit, so it
  // must then see true; set afterwards, the write could return first and read false.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    exec(app_sql_, "COMMIT;");
  });
  store::SyncState state{"space", "dev", std::nullopt, 0, 0, 0, 0, 0};
  auto saved = store::save_state(engine_, state);
  bool waited = released;
  // The join comes before any ASSERT, because an early return would destroy a joinable thread and
  // end the process.
  holder.join();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(waited) << "the engine wrote while the application held the lock";

  // And the other way round: the engine's transaction holds the application's save.
  exec(engine_, "BEGIN IMMEDIATE;");
  // Reset before the second thread starts, or the true left from the first half would pass for a
  // wait.
  released = false;
  std::thread engine_holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    exec(engine_, "COMMIT;");
  });
  auto app_saved = app_.save_prompt(prompt("P-W", "Waited"));
  waited = released;
  engine_holder.join();
  ASSERT_TRUE(app_saved) << app_saved.error().message;
  EXPECT_TRUE(waited);
  EXPECT_EQ(dirty("prompts", "p-w"), 1);

  // Past the busy timeout the engine's write fails as a database error.
  auto impatient = sqlite::Connection::open(path_, std::chrono::milliseconds(50));
  ASSERT_TRUE(impatient);
  exec(app_sql_, "BEGIN IMMEDIATE;");
  // Nothing on this thread can free the lock while the call runs, so it must give up after 50 ms.
  // The ROLLBACK precedes the assertions so the lock is released even if they fail.
  auto failed = store::save_state(*impatient, state);
  exec(app_sql_, "ROLLBACK;");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SyncError::Kind::Database);
  EXPECT_EQ(failed.error().display(), "database error: database is locked");
}

}  // namespace
}  // namespace tavrin_sync_core
