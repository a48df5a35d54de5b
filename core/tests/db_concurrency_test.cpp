// The store beside a second connection to the same file, and calls from many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/db/database.h"
#include "core/default_prompts.h"
#include "core/tests/db_test_support.h"

namespace tavrin_core::db {
namespace {

using testing::exec;

// The text fields are the same for each prompt, so tests tell rows apart by identifier, and a name
// other than "Name" must come from the other connection.
models::Prompt prompt(std::string id) {
  models::Prompt p;
  p.id = std::move(id);
  // Moved in, not assigned from literals: g++ 12 at -O3 takes those for overlapping copies.
  p.name = std::string("Name");
  p.instructions = std::string("i");
  p.prompt = std::string("p");
  return p;
}

// The identifier is set after create() so that a test can choose it and find the row again in a
// query or a trigger's record.
models::Transcription transcription(std::string id) {
  auto t = models::Transcription::create("message", "raw");
  t.id = std::move(id);
  return t;
}

// The base supplies the store as db_ and a separate connection to the same file as raw_.
class SecondConnection : public testing::StoreTest {};

TEST_F(SecondConnection, WriteLockMakesAWriteFailAfterFiveSeconds) {
  ASSERT_TRUE(db_.save_prompt(prompt("P-1")));
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open transaction keeps it until
  // COMMIT. The update gives the read below a change it must not see.
  exec(raw_, "BEGIN IMMEDIATE; UPDATE prompts SET name = 'Held'");

  // Reading goes on beside the other connection's write.
  auto list = db_.list_prompts();
  ASSERT_TRUE(list) << list.error().message;
  // "Held" is not committed yet, so the store must still see the old name.
  EXPECT_EQ(list->at(0).name, "Name");

  auto started = std::chrono::steady_clock::now();
  auto saved = db_.save_prompt(prompt("P-2"));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, SQLITE_BUSY);
  EXPECT_EQ(saved.error().message, "database is locked");
  // The lower bound leaves a little room under five seconds. The upper one shows that the store
  // waits once: a second full wait would take about ten seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(8));

  // Once the other side commits, the store writes again.
  exec(raw_, "COMMIT");
  ASSERT_TRUE(db_.save_prompt(prompt("P-2")));
  // P-1 carries the other side's committed name, and P-2 is there from the second attempt alone.
  EXPECT_EQ(query("SELECT id, name FROM prompts ORDER BY id"),
            (std::vector<std::string>{"P-1|Held", "P-2|Name"}));
}

// Change-tracking triggers as another component installs them on the five
// tables: every write of the store must fire them.
TEST_F(SecondConnection, ListsAreReadBesideAWriteThatHoldsTheStore) {
  // These rows have to be saved before the other side takes the write lock.
  for (const char* id : {"T-1", "T-2"}) ASSERT_TRUE(db_.save_transcription(transcription(id)));
  // The other side's write lock keeps the store's own write waiting, with
  // its lock held, for the five-second busy timeout.
  exec(raw_, "BEGIN IMMEDIATE; UPDATE prompts SET name = 'Held'");
  std::atomic<bool> writing{false}, written{false};
  std::thread writer([&] {
    // writing goes up before the save and written after it, so written stays false for as long as
    // the save waits.
    writing = true;
    (void)db_.save_prompt(prompt("P-2"));
    written = true;
  });
  while (!writing) std::this_thread::yield();
  auto items = db_.list_transcription_items();
  auto full = db_.list_transcriptions();
  // Read before the ROLLBACK, which lets the writer finish and would make written true whatever
  // the lists did.
  const bool listed_first = !written;
  // Frees the write lock so that the save can end; otherwise join() would last until the busy
  // timeout runs out.
  exec(raw_, "ROLLBACK");
  writer.join();
  ASSERT_TRUE(items && full);
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(full->size(), 2u);
  EXPECT_TRUE(listed_first) << "the lists waited for the store's write";
}

TEST_F(SecondConnection, EveryWriteFiresTheTablesTriggers) {
  // Triggers belong to the database and not to a connection, so those created through raw_ also
  // fire for the store's writes.
  exec(raw_, "CREATE TABLE changes (tbl TEXT, op TEXT, id TEXT)");
  for (const char* table :
       {"prompts", "dictionary_entries", "app_prompt_defaults", "sessions", "transcriptions"}) {
    // In SQLite an INSERT trigger has only the NEW row and a DELETE trigger only the OLD one, so
    // the row to take the identifier from depends on the operation.
    for (const auto& [op, row] : {std::pair{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}}) {
      // For prompts and INSERT this creates track_prompts_INSERT, which records 'prompts',
      // 'INSERT' and NEW.id.
      exec(raw_, fmt::format("CREATE TRIGGER track_{0}_{1} AFTER {1} ON {0} BEGIN "
                             "INSERT INTO changes VALUES ('{0}', '{1}', {2}.id); END",
                             table, op, row));
    }
  }
  models::DictionaryEntry entry{.id = "D", .findText = "f", .replaceText = "r"};
  models::AppPromptDefault defaults;
  defaults.id = "A";
  // The lambdas below capture these by reference, so they have to live as long as the cases.
  const std::vector<std::string> d = {"D"}, a = {"A"}, t = {"T"}, s = {"S"}, p = {"P"};
  const auto now = support::now_utc();
  std::vector<std::string> seeded;
  // Seeding is expected to insert each built-in prompt in list order. This holds because the only
  // prompt saved before it, P, has been deleted by then.
  for (const auto& builtin : default_prompts::DEFAULT_PROMPTS)
    seeded.push_back(fmt::format("prompts|INSERT|{}", builtin.id));

  // The cases share one database and their order matters: the second save of P is an UPDATE only
  // because the first inserted it, and the deletes need the rows saved earlier. A save that
  // replaced the row instead of updating it would be recorded as an INSERT and fail.
  struct Case {
    const char* what;
    std::function<bool()> write;
    std::vector<std::string> changes;
  } cases[] = {
      {"save prompt", [&] { return db_.save_prompt(prompt("P")).has_value(); }, {"prompts|INSERT|P"}},
      {"save prompt again", [&] { return db_.save_prompt(prompt("P")).has_value(); }, {"prompts|UPDATE|P"}},
      {"count use", [&] { return db_.increment_prompt_usage("P").has_value(); }, {"prompts|UPDATE|P"}},
      {"delete prompt", [&] { return db_.delete_prompt("P").has_value(); }, {"prompts|DELETE|P"}},
      {"save entry",
       [&] { return db_.save_dictionary_entry(entry).has_value(); },
       {"dictionary_entries|INSERT|D"}},
      {"update entry",
       [&] { return db_.update_dictionary_entry(entry).value_or(false); },
       {"dictionary_entries|UPDATE|D"}},
      {"delete entries",
       [&] { return db_.delete_by_ids(models::DataTable::DictionaryEntries, d).has_value(); },
       {"dictionary_entries|DELETE|D"}},
      {"save defaults",
       [&] { return db_.save_app_prompt_default(defaults).has_value(); },
       {"app_prompt_defaults|INSERT|A"}},
      {"update defaults",
       [&] { return db_.update_app_prompt_default(defaults).value_or(false); },
       {"app_prompt_defaults|UPDATE|A"}},
      {"delete defaults",
       [&] { return db_.delete_by_ids(models::DataTable::AppPromptDefaults, a).has_value(); },
       {"app_prompt_defaults|DELETE|A"}},
      {"start session",
       [&] { return db_.insert_session_if_needed("S", "t", now, now, std::nullopt).has_value(); },
       {"sessions|INSERT|S", "sessions|UPDATE|S"}},
      {"complete session",
       [&] { return db_.complete_session("S", now, 1).has_value(); },
       {"sessions|UPDATE|S"}},
      {"save transcription",
       [&] { return db_.save_transcription(transcription("T")).has_value(); },
       {"transcriptions|INSERT|T"}},
      {"update transcription",
       [&] { return db_.update_transcription(transcription("T")).value_or(false); },
       {"transcriptions|UPDATE|T"}},
      {"delete transcriptions",
       [&] { return db_.delete_transcriptions(t).has_value(); },
       {"transcriptions|DELETE|T"}},
      {"delete sessions", [&] { return db_.delete_sessions(s, true).has_value(); }, {"sessions|DELETE|S"}},
      {"seed", [&] { return db_.seed_default_prompts().has_value(); }, seeded},
  };
  for (const auto& c : cases) {
    // Clears the records of the case before, so each case is compared with its own changes alone.
    exec(raw_, "DELETE FROM changes");
    ASSERT_TRUE(c.write()) << c.what;
    // Sorting by rowid gives the order in which the triggers fired. Starting a session, for
    // example, must record the insert of S before its update.
    EXPECT_EQ(query("SELECT tbl, op, id FROM changes ORDER BY rowid"), c.changes) << c.what;
  }
}

TEST_F(SecondConnection, CallsFromManyThreadsAreSerialized) {
  constexpr int THREADS = 6;
  constexpr int EACH = 40;
  ASSERT_TRUE(db_.save_prompt(prompt("P-1")));
  // Failures are counted in an atomic because a fatal assertion inside a thread would only leave
  // that thread's lambda.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int n = 0; n < THREADS; ++n) {
    // n is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, n] {
      for (int i = 0; i < EACH; ++i) {
        // Identifiers run from T-0-0 to T-5-39, so no thread overwrites another's row.
        if (!db_.save_transcription(transcription(fmt::format("T-{}-{}", n, i)))) ++failures;
        if (!db_.list_transcriptions()) ++failures;
        // All threads raise the same row's counter, so an increment lost between two of them would
        // show in the final sum.
        if (!db_.increment_prompt_usage("P-1")) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto list = db_.list_transcriptions();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), size_t{THREADS * EACH});
  // Six threads with 40 rounds each make 240 transcriptions and a usage of 240. The single prompt
  // gives a single result row.
  EXPECT_EQ(query("SELECT usage FROM prompts"), std::vector<std::string>{std::to_string(THREADS * EACH)});
}

}  // namespace
}  // namespace tavrin_core::db
