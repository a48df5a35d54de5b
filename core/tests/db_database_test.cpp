// Opening the store file, its schema, and copying a database file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/sqlite.h"
#include "core/support/log.h"
#include "core/tests/db_test_support.h"
#include "testing/sqlite_cli.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin_core::db {
namespace {

using tavrin_testing::sqlite3_cli;
using tavrin_testing::TempDir;

using testing::rows;

// Opens the file without going through Database, so that a test can inspect or change it
// independently of the code it tests. make_source also relies on it to create a file that does not
// exist yet.
sqlite::Connection raw(const std::filesystem::path& path) { return testing::raw_connection(path); }

void skip_without_cli() {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "the sqlite3 tool is not installed";
}

struct Column {
  const char* name;
  const char* type;
  bool not_null;
  const char* default_value;  // as SQLite reports it, or "NULL"
  bool primary_key;
};

// The columns stand in declaration order, because the schema test compares them as a list sorted
// by column number.
struct TableSchema {
  const char* table;
  std::vector<Column> columns;
};

// The schema written out by hand, apart from the code that creates it. A changed, added or
// reordered column therefore fails the schema test until this list is changed as well. The list is
// built on the first call and shared after that.
const std::vector<TableSchema>& expected_tables() {
  static const std::vector<TableSchema> tables = {
      {"prompts",
       {{"id", "TEXT", true, "NULL", true},
        {"name", "TEXT", true, "NULL", false},
        {"instructions", "TEXT", true, "NULL", false},
        {"prompt", "TEXT", true, "NULL", false},
        {"reasoning", "TEXT", true, "'fast'", false},
        {"usage", "INTEGER", true, "0", false},
        {"isPinned", "INTEGER", true, "0", false},
        {"optimized", "INTEGER", true, "0", false},
        {"reasoningAuto", "INTEGER", true, "0", false},
        {"reasoningAutoFingerprint", "TEXT", false, "NULL", false},
        {"onlyWhenAsked", "INTEGER", true, "0", false}}},
      {"dictionary_entries",
       {{"id", "TEXT", true, "NULL", true},
        {"findText", "TEXT", true, "NULL", false},
        {"replaceText", "TEXT", true, "NULL", false},
        {"isRegex", "INTEGER", true, "0", false},
        {"isCaseSensitive", "INTEGER", true, "1", false},
        {"isSmart", "INTEGER", true, "0", false}}},
      {"app_prompt_defaults",
       {{"id", "TEXT", true, "NULL", true},
        {"appName", "TEXT", true, "NULL", false},
        {"bundleIdentifier", "TEXT", true, "NULL", false},
        {"appPath", "TEXT", true, "NULL", false},
        {"dictationPromptId", "TEXT", true, "'none'", false},
        {"anchoredPromptId", "TEXT", true, "'none'", false},
        {"sessionPromptId", "TEXT", true, "'none'", false},
        {"preventAutoPaste", "INTEGER", true, "0", false},
        {"autoPauseDictationSessions", "INTEGER", true, "0", false},
        {"autoPromptIds", "TEXT", true, "''", false}}},
      {"sessions",
       {{"id", "TEXT", true, "NULL", true},
        {"title", "TEXT", true, "NULL", false},
        {"createdAt", "TEXT", true, "NULL", false},
        {"updatedAt", "TEXT", true, "NULL", false},
        {"endedAt", "TEXT", false, "NULL", false},
        {"duration", "REAL", false, "NULL", false},
        {"summary_headline", "TEXT", false, "NULL", false},
        {"summary_text", "TEXT", false, "NULL", false},
        {"summary_key_topics_json", "TEXT", false, "NULL", false},
        {"summary_action_items_json", "TEXT", false, "NULL", false},
        {"summary_confidence", "REAL", false, "NULL", false},
        {"summary_updated_at", "TEXT", false, "NULL", false}}},
      {"transcriptions",
       {{"id", "TEXT", true, "NULL", true},
        {"message", "TEXT", true, "NULL", false},
        {"messageRaw", "TEXT", true, "NULL", false},
        {"createdAt", "TEXT", true, "NULL", false},
        {"processing_time", "REAL", false, "NULL", false},
        {"mode_name", "TEXT", false, "NULL", false},
        {"language", "TEXT", false, "NULL", false},
        {"status", "TEXT", true, "'completed'", false},
        {"audioFilePath", "TEXT", false, "NULL", false},
        {"recording_duration", "REAL", false, "NULL", false},
        {"source_app_name", "TEXT", false, "NULL", false},
        {"source_bundle_identifier", "TEXT", false, "NULL", false},
        {"source_app_path", "TEXT", false, "NULL", false},
        {"session_id", "TEXT", false, "NULL", false},
        {"route_kind", "TEXT", false, "NULL", false},
        {"route_action", "TEXT", false, "NULL", false},
        {"route_confidence", "REAL", false, "NULL", false},
        {"use_for_session_context", "INTEGER", true, "1", false},
        {"use_for_session_summary", "INTEGER", true, "1", false},
        {"auto_prompt_id", "TEXT", false, "NULL", false},
        {"auto_prompt_probability", "REAL", false, "NULL", false}}},
  };
  return tables;
}

// Creates a store two folders deep where neither folder exists, then compares SQLite's own
// catalogue with the expected tables and indexes: names, order, column types, defaults, collations
// and the stored declarations.
TEST(DatabaseOpen, CreatesFolderFileAndTheExactSchema) {
  TempDir dir;
  auto path = dir / "deep/er/Tavrin.sqlite";
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(std::filesystem::exists(path));

  // A second connection reads the schema back, so the comparison rests on what reached the file
  // and not on state held by db.
  auto connection = raw(path);
  // Objects in creation order: five tables, then three indexes; the primary
  // keys give SQLite's own automatic indexes.
  EXPECT_EQ(
      rows(connection,
           "SELECT type, name, tbl_name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_autoindex%' "
           "ORDER BY rowid"),
      (std::vector<std::string>{
          "table|prompts|prompts", "table|dictionary_entries|dictionary_entries",
          "table|app_prompt_defaults|app_prompt_defaults", "table|sessions|sessions",
          "table|transcriptions|transcriptions", "index|transcriptions_status_createdAt_index|transcriptions",
          "index|transcriptions_session_id_createdAt_index|transcriptions",
          "index|transcriptions_createdAt_index|transcriptions", "index|prompts_id_nocase_index|prompts",
          "index|dictionary_entries_id_nocase_index|dictionary_entries",
          "index|app_prompt_defaults_id_nocase_index|app_prompt_defaults",
          "index|sessions_id_nocase_index|sessions", "index|transcriptions_id_nocase_index|transcriptions",
          "index|transcriptions_session_id_nocase_createdAt_index|transcriptions"}));

  for (const auto& table : expected_tables()) {
    // The checks below are the same for each table; the trace names the table in a failure
    // message.
    SCOPED_TRACE(table.table);
    std::vector<std::string> expected;
    for (const auto& c : table.columns) {
      // Builds the text that the query below returns for the column: the id of prompts gives
      // "id|TEXT|1|NULL|1", its reasoning "reasoning|TEXT|1|'fast'|0".
      expected.push_back(fmt::format("{}|{}|{}|{}|{}", c.name, c.type, c.not_null ? 1 : 0, c.default_value,
                                     c.primary_key ? 1 : 0));
    }
    EXPECT_EQ(rows(connection, fmt::format("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                           "pragma_table_xinfo('{}') ORDER BY cid",
                                           table.table)),
              expected);
    // A 1 means the table was declared STRICT, which makes SQLite refuse a value that does not fit
    // the column's type.
    EXPECT_EQ(rows(connection, fmt::format("SELECT strict FROM pragma_table_list('{}')", table.table)),
              std::vector<std::string>{"1"});
    // Every identifier of the declaration is double-quoted.
    auto sql = rows(connection, fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", table.table));
    // The element is read right after this, so an unknown name has to stop the test here.
    ASSERT_EQ(sql.size(), 1u);
    // SQLite stores the declaration without IF NOT EXISTS, so the quoted name follows CREATE TABLE
    // directly.
    EXPECT_TRUE(sql[0].starts_with(fmt::format("CREATE TABLE \"{}\" (", table.table))) << sql[0];
    for (const auto& c : table.columns) {
      EXPECT_NE(sql[0].find(fmt::format("\"{}\" {}", c.name, c.type)), std::string::npos) << c.name;
    }
    // The tables declare no foreign keys. In particular session_id in transcriptions is a plain
    // column, so SQLite itself neither blocks nor cascades the deletion of a session.
    EXPECT_TRUE(
        rows(connection, fmt::format("SELECT * FROM pragma_foreign_key_list('{}')", table.table)).empty());
  }

  // An index and its key columns in key order. The collation is part of the check because SQLite
  // can use an index for an equality test only when their collations agree.
  struct IndexCase {
    const char* name;
    std::vector<std::string> columns;  // name|collation
  } indexes[] = {
      {"transcriptions_status_createdAt_index", {"status|BINARY", "createdAt|BINARY"}},
      {"transcriptions_session_id_createdAt_index", {"session_id|BINARY", "createdAt|BINARY"}},
      {"transcriptions_createdAt_index", {"createdAt|BINARY"}},
      {"prompts_id_nocase_index", {"id|NOCASE"}},
      {"dictionary_entries_id_nocase_index", {"id|NOCASE"}},
      {"app_prompt_defaults_id_nocase_index", {"id|NOCASE"}},
      {"sessions_id_nocase_index", {"id|NOCASE"}},
      {"transcriptions_id_nocase_index", {"id|NOCASE"}},
      {"transcriptions_session_id_nocase_createdAt_index", {"session_id|NOCASE", "createdAt|BINARY"}},
  };
  for (const auto& index : indexes) {
    EXPECT_EQ(rows(connection, fmt::format("SELECT name, coll FROM pragma_index_xinfo('{}') WHERE key = 1 "
                                           "ORDER BY seqno",
                                           index.name)),
              index.columns)
        << index.name;
    auto sql = rows(connection, fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", index.name));
    ASSERT_EQ(sql.size(), 1u);
    // A unique index would be stored as CREATE UNIQUE INDEX, so this prefix also shows that the
    // index permits duplicates.
    EXPECT_TRUE(sql[0].starts_with(fmt::format("CREATE INDEX \"{}\"", index.name))) << sql[0];
  }
}

// Drops one index from a finished store, shows that the listing by date then needs a sort, and
// opens the store again to see the index return and the sort disappear.
TEST(DatabaseOpen, AddsTheCreatedAtIndexToAFileWithoutIt) {
  skip_without_cli();
  TempDir dir;
  auto path = dir / "Tavrin.sqlite";
  // The opened store is a temporary that is gone at the end of this statement, so it is no longer
  // held when the tool changes the file.
  ASSERT_TRUE(Database::open(path));
  // A file as an earlier version left it.
  ASSERT_TRUE(sqlite3_cli(path, "DROP INDEX transcriptions_createdAt_index;"));
  // A plan that mentions a temporary B-tree sorts the rows itself; with a fitting index SQLite can
  // walk them in order.
  const char* plan = "EXPLAIN QUERY PLAN SELECT * FROM \"transcriptions\" ORDER BY \"createdAt\" DESC;";
  auto before = sqlite3_cli(path, plan);
  ASSERT_TRUE(before);
  // Proves that the query does sort without the index. Otherwise the check after the second open
  // could pass for no reason.
  EXPECT_NE(before->find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << *before;

  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto after = sqlite3_cli(path, plan);
  ASSERT_TRUE(after);
  // Two conditions: the sort is gone, and it is this index that replaced it.
  EXPECT_EQ(after->find("TEMP B-TREE"), std::string::npos) << *after;
  EXPECT_NE(after->find("transcriptions_createdAt_index"), std::string::npos) << *after;
  // Nothing else of the schema changed: a program that does not know the
  // index reads the tables as before.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n");
}

// The store's lookups by id (ignoring ASCII case) and by session, as the
// store writes them, and the index each must use.
TEST(DatabaseOpen, CaseInsensitiveLookupsUseTheirIndexesAlsoOnAnEarlierFile) {
  TempDir dir;
  auto path = dir / "Tavrin.sqlite";
  ASSERT_TRUE(Database::open(path));
  // A statement and the name of the index that has to appear in its query plan.
  struct PlanCase {
    std::string query;
    std::string index;
  };
  std::vector<PlanCase> cases;
  for (const char* table : {"prompts", "dictionary_entries", "app_prompt_defaults", "sessions"}) {
    // The comparison in ORDER BY yields 1 for the exact spelling and 0 for another one, so
    // descending order puts the exact match first. With both "ABC" and "abc" stored, a lookup of
    // "abc" picks "abc".
    cases.push_back({fmt::format(R"(SELECT "id" FROM "{}" WHERE "id" = ?1 COLLATE NOCASE )"
                                 R"(ORDER BY "id" = ?1 DESC LIMIT 1)",
                                 table),
                     fmt::format("{}_id_nocase_index", table)});
  }
  cases.push_back(
      {R"(SELECT * FROM "transcriptions" WHERE "id" = ? COLLATE NOCASE)", "transcriptions_id_nocase_index"});
  cases.push_back({R"(UPDATE "transcriptions" SET "message" = ?2 WHERE "id" = ?1 COLLATE NOCASE)",
                   "transcriptions_id_nocase_index"});
  // The collation stands on the left operand of IN, where it governs the comparison with each
  // listed value.
  cases.push_back({R"(DELETE FROM "transcriptions" WHERE "id" COLLATE NOCASE IN (?, ?, ?))",
                   "transcriptions_id_nocase_index"});
  // This case has to stay last: the check for a missing sort at the end of the test takes it from
  // cases.back().
  cases.push_back(
      {R"(SELECT * FROM "transcriptions" WHERE "session_id" = ? COLLATE NOCASE ORDER BY "createdAt")",
       "transcriptions_session_id_nocase_createdAt_index"});
  // Returns the plan as one text, a line per step. Each call opens its own connection, so the plan
  // reflects the indexes that the file has at that moment. The placeholders can stay unbound,
  // since the statement is explained and not run.
  auto plan = [&](const std::string& query) {
    auto lines = rows(raw(path), "EXPLAIN QUERY PLAN " + query);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  };

  // A file as an earlier version left it: every lookup scans.
  {
    // The block closes this connection before the plans are read and the store is opened again.
    auto connection = raw(path);
    for (const auto& c : cases) {
      // Three cases share transcriptions_id_nocase_index, so the second and third drop find it
      // gone already; IF EXISTS lets them pass.
      ASSERT_TRUE(connection.execute_batch(fmt::format(R"(DROP INDEX IF EXISTS "{}";)", c.index).c_str()));
    }
  }
  // The baseline: without its index each statement has to scan, which gives the checks after the
  // second open their meaning.
  for (const auto& c : cases) {
    auto before = plan(c.query);
    EXPECT_EQ(before.find(c.index), std::string::npos) << before;
    EXPECT_NE(before.find("SCAN"), std::string::npos) << c.query << "\n" << before;
  }

  // Opening alone has to put the dropped indexes back; nothing else is called on the store.
  ASSERT_TRUE(Database::open(path));
  for (const auto& c : cases) {
    auto after = plan(c.query);
    EXPECT_NE(after.find(c.index), std::string::npos) << c.query << "\n" << after;
    // Naming the index is not enough, since SQLite can also scan an index from end to end. Without
    // SCAN in the plan the rows are reached by a search.
    EXPECT_EQ(after.find("SCAN"), std::string::npos) << c.query << "\n" << after;
  }
  // The session's transcriptions come in index order, without a sort.
  EXPECT_EQ(plan(cases.back().query).find("TEMP B-TREE"), std::string::npos) << plan(cases.back().query);
}

TEST(DatabaseOpen, UsesWriteAheadLog) {
  skip_without_cli();
  TempDir dir;
  auto path = dir / "Tavrin.sqlite";
  // The store has to stay open through the checks below: when the last connection to a database
  // closes, SQLite normally removes the -wal and -shm files.
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  // Seen from outside the process: the mode is kept in the file itself.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "Tavrin.sqlite-wal"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Tavrin.sqlite-shm"));
}

// Opens a store that somebody else has added to, and expects its rows, its unknown column and its
// unknown table to come through unchanged.
TEST(DatabaseOpen, SecondOpenLeavesAnExistingFileAsItIs) {
  skip_without_cli();
  TempDir dir;
  auto path = dir / "Tavrin.sqlite";
  ASSERT_TRUE(Database::open(path));
  // Rows, an extra column and an extra table made by someone else.
  ASSERT_TRUE(sqlite3_cli(path,
                          "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('A', 'n', 'i', 'p');"
                          "INSERT INTO dictionary_entries (id, findText, replaceText) VALUES ('D', 'f', 'r');"
                          "ALTER TABLE sessions ADD COLUMN extra TEXT;"
                          "CREATE TABLE sync_rows (x);"));
  // The dump covers the declarations and the rows. The schema version is a counter that SQLite
  // raises with each change of the schema, so it also reveals a change whose result looks the same
  // in the dump.
  auto before_dump = sqlite3_cli(path, ".dump");
  auto before_version = sqlite3_cli(path, "PRAGMA schema_version;");
  // Stops here if the tool failed, because two failed runs could compare equal below.
  ASSERT_TRUE(before_dump && before_version);

  auto again = Database::open(path);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(sqlite3_cli(path, ".dump"), before_dump);
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA schema_version;"), before_version);
}

// Opening has to report an error that carries both SQLite's code and a message, for a file with
// foreign content and for a folder.
TEST(DatabaseOpen, FailsOnFilesThatAreNoDatabase) {
  TempDir dir;
  struct Case {
    const char* what;
    std::filesystem::path path;
    // The primary result code, without the extended bits.
    int code;
  } cases[] = {
      {"text file", dir / "garbage.sqlite", SQLITE_NOTADB},
      {"folder", dir.path(), SQLITE_CANTOPEN},
  };
  // The cases above hold paths only, so the file may be written after them. The stream is a
  // temporary, so the data is flushed and the file closed by the end of this statement.
  std::ofstream(dir / "garbage.sqlite") << std::string(8192, 'x');
  for (const auto& c : cases) {
    auto db = Database::open(c.path);
    ASSERT_FALSE(db) << c.what;
    // An extended code keeps its primary code in the low byte. SQLITE_CANTOPEN_ISDIR, for example,
    // is 526, and 526 & 0xff is 14, which is SQLITE_CANTOPEN.
    EXPECT_EQ(db.error().code & 0xff, c.code) << c.what << ": " << db.error().message;
    EXPECT_FALSE(db.error().message.empty());
  }
}

// A rollback-journal database of at least `pages` pages (1 KiB each).
void make_source(const std::filesystem::path& path, int pages) {
  auto connection = raw(path);
  // The page size has to be set before the first table, because it is fixed once the database has
  // content. The transaction left open here takes in the inserts below and saves a commit for each
  // row.
  ASSERT_TRUE(
      connection.execute_batch("PRAGMA page_size = 1024; CREATE TABLE t (n INTEGER, b BLOB); BEGIN;"));
  for (int n = 0;; ++n) {
    auto count = rows(connection, "PRAGMA page_count");
    if (std::stoi(count.at(0)) >= pages) break;
    ASSERT_TRUE(
        connection.execute_batch(fmt::format("INSERT INTO t VALUES ({}, randomblob(200))", n).c_str()));
  }
  ASSERT_TRUE(connection.execute_batch("COMMIT"));
}

// Counts the copy's steps by their log records. The capture has to be at trace level and to exist
// before the copy starts; a change to the wording of the message would bring the count to zero.
size_t backup_steps(const support::log::Capture& capture) {
  size_t steps = 0;
  for (const auto& record : capture.records_for("tavrin_core::db")) {
    if (record.message.starts_with("backup step:")) ++steps;
  }
  return steps;
}

// Copies one source to a new file and over another database, and checks the number of steps as
// well as the content.
TEST(DatabaseCopyFile, CopiesWholeDatabaseInStepsOfHundredPages) {
  skip_without_cli();
  TempDir dir;
  make_source(dir / "source.sqlite", 250);
  auto pages = std::stoi(*sqlite3_cli(dir / "source.sqlite", "PRAGMA page_count;"));
  ASSERT_GE(pages, 250);
  // The bounds make three steps certain: 250 pages are copied as 100, 100 and 50, and 300 still
  // end with the third step, while 301 would need a fourth.
  ASSERT_LE(pages, 300);

  struct Case {
    const char* what;
    bool destination_exists;
  } cases[] = {{"new destination", false}, {"destination holding another database", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto destination = dir / "copy.sqlite";
    // The second case finds the copy made by the first. Removing a file that is not there is no
    // error, so the first case passes here too.
    std::filesystem::remove(destination);
    if (c.destination_exists) {
      ASSERT_TRUE(sqlite3_cli(destination, "CREATE TABLE other (x); INSERT INTO other VALUES (1);"));
    }
    // Created anew for each case, so that the steps of one copy are not added to those of the
    // other.
    support::log::Capture capture(spdlog::level::trace);
    auto copied = Database::copy_file(dir / "source.sqlite", destination);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(backup_steps(capture), 3u);
    // Equal dumps also show that the table "other" of the overwritten database is gone.
    EXPECT_EQ(sqlite3_cli(destination, ".dump"), sqlite3_cli(dir / "source.sqlite", ".dump"));
    EXPECT_EQ(sqlite3_cli(destination, "PRAGMA integrity_check;"), "ok\n");
  }
}

// The journal mode is stored in the database file's header, so a copy made page by page takes it
// along.
TEST(DatabaseCopyFile, CopiesStoreInWriteAheadLogMode) {
  skip_without_cli();
  TempDir dir;
  {
    // The store is open while the tool inserts, so the row is committed through the log. The end
    // of the block closes the store before the copy starts.
    auto db = Database::open(dir / "Tavrin.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        sqlite3_cli(dir / "Tavrin.sqlite",
                    "INSERT INTO prompts (id, name, instructions, prompt) VALUES ('A', 'n', 'i', 'p');"));
  }
  auto copied = Database::copy_file(dir / "Tavrin.sqlite", dir / "copy.sqlite");
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(sqlite3_cli(dir / "copy.sqlite", "SELECT id, name FROM prompts;"), "A|n\n");
  EXPECT_EQ(sqlite3_cli(dir / "copy.sqlite", "PRAGMA journal_mode;"), "wal\n");
  // The copy consists of the one file; no log that would have to travel with it is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.sqlite-wal"));
}

// SQLite by default creates a file that it is asked to open. The copy has to fail without leaving
// an empty database at either path.
TEST(DatabaseCopyFile, MissingSourceFailsAndCreatesNothing) {
  TempDir dir;
  auto copied = Database::copy_file(dir / "absent.sqlite", dir / "copy.sqlite");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code & 0xff, SQLITE_CANTOPEN) << copied.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.sqlite"));
}

// Holds the source locked from another connection and expects the copy to report that promptly
// instead of waiting for the lock.
TEST(DatabaseCopyFile, LockedSourceFailsAtOnceWithBusyError) {
  TempDir dir;
  make_source(dir / "source.sqlite", 20);
  auto holder = raw(dir / "source.sqlite");
  // An exclusive transaction shuts out readers because make_source leaves a rollback-journal
  // database. In write-ahead log mode a reader could still get in.
  ASSERT_TRUE(holder.execute_batch("BEGIN EXCLUSIVE; INSERT INTO t VALUES (-1, NULL);"));

  // The steady clock is not moved by changes to the system time, so the measured span is real.
  auto started = std::chrono::steady_clock::now();
  auto copied = Database::copy_file(dir / "source.sqlite", dir / "copy.sqlite");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(copied);
  // Compared without masking, so an extended variant of the busy code would fail here.
  EXPECT_EQ(copied.error().code, SQLITE_BUSY) << copied.error().message;
  EXPECT_EQ(copied.error().message, "database is locked");
  EXPECT_LT(took, std::chrono::seconds(1));
  ASSERT_TRUE(holder.execute_batch("ROLLBACK"));
}

TEST(DatabaseCopyFile, GarbageSourceFails) {
  TempDir dir;
  std::ofstream(dir / "garbage.sqlite") << std::string(8192, 'x');
  auto copied = Database::copy_file(dir / "garbage.sqlite", dir / "copy.sqlite");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().code & 0xff, SQLITE_NOTADB) << copied.error().message;
}

}  // namespace
}  // namespace tavrin_core::db

namespace tavrin_core::db {
namespace {

// The default file system of SQLite with every flush to disk counted, by
// whether it flushed the write-ahead log.
class CountingVfs {
 public:
  // Starts from a copy of the default VFS, so whatever is not replaced below, such as deleting
  // files, still runs the real functions. It is registered as the default, which gives it the
  // files of connections opened from then on without naming a VFS.
  CountingVfs() : real_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *real_;
    vfs_.zName = "tavrin-counting";
    // SQLite allocates this many bytes for each file it opens. The sum leaves room for our File
    // and, right behind it, for the real VFS's own structure.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    // Lets the static open function find its way back to this object.
    vfs_.pAppData = this;
    vfs_.xOpen = &CountingVfs::open;
    methods_ = {};
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Makes the real VFS the default again before this one is withdrawn. Connections opened through
  // this object have to be closed by then, because their files point to its method table and to
  // its counter.
  ~CountingVfs() {
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  int log_flushes() const { return log_flushes_; }

 private:
  // What SQLite sees as its file handle. The base has to stay the first member, since SQLite
  // passes a pointer to it and of() casts that pointer back to the whole File.
  struct File {
    sqlite3_file base;
    CountingVfs* owner;
    bool log;
    // The real file begins directly behind this structure. With pointers of 8 bytes File takes 8 +
    // 8 + 1 bytes, padded to 24, so the real file starts 24 bytes into the allocation.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }

  // Opens the real file in the space behind ours, then hands SQLite the counting method table. The
  // kind of file is noted here because later calls carry no open flags.
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* self = static_cast<CountingVfs*>(vfs->pAppData);
    File& file = of(f);
    file.owner = self;
    file.log = (flags & SQLITE_OPEN_WAL) != 0;
    // The real function receives its own VFS and not our copy, whose pAppData has been replaced.
    const int rc = self->real_->xOpen(self->real_, name, file.real(), flags, out);
    if (rc != SQLITE_OK || file.real()->pMethods == nullptr) {
      // A null method table tells SQLite that there is no open file to close.
      file.base.pMethods = nullptr;
      return rc;
    }
    self->wrap(*file.real()->pMethods);
    file.base.pMethods = &self->methods_;
    return rc;
  }

  // Each call goes to the real file's own methods; the flush is counted.
  void wrap(const sqlite3_io_methods& real) {
    // The table is shared by the files of this VFS and filled once, at the first successful open;
    // version 0 marks it as still empty.
    if (methods_.iVersion != 0) return;
    // The version tells SQLite which of the later methods it may call: the shared-memory ones from
    // version 2, fetch and unfetch from version 3.
    methods_.iVersion = real.iVersion;
    // The lambdas capture nothing, so they convert to the plain function pointers that SQLite
    // expects. What they need they reach through the File behind the handle.
    methods_.xClose = [](sqlite3_file* f) {
      const int rc = of(f).real()->pMethods->xClose(of(f).real());
      f->pMethods = nullptr;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return of(f).real()->pMethods->xRead(of(f).real(), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return of(f).real()->pMethods->xWrite(of(f).real(), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return of(f).real()->pMethods->xTruncate(of(f).real(), n);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      // Counts the request before passing it on, and for log files alone; flushes of the database
      // file or of a journal leave the number unchanged.
      if (of(f).log) ++of(f).owner->log_flushes_;
      return of(f).real()->pMethods->xSync(of(f).real(), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return of(f).real()->pMethods->xFileSize(of(f).real(), n);
    };
    methods_.xLock = [](sqlite3_file* f, int l) { return of(f).real()->pMethods->xLock(of(f).real(), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) {
      return of(f).real()->pMethods->xUnlock(of(f).real(), l);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return of(f).real()->pMethods->xCheckReservedLock(of(f).real(), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return of(f).real()->pMethods->xFileControl(of(f).real(), op, a);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return of(f).real()->pMethods->xSectorSize(of(f).real()); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return of(f).real()->pMethods->xDeviceCharacteristics(of(f).real());
    };
    // The shared-memory methods carry the index of the write-ahead log, which connections use
    // together, so they have to be forwarded for a store in that mode.
    methods_.xShmMap = [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return of(f).real()->pMethods->xShmMap(of(f).real(), i, n, w, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
      return of(f).real()->pMethods->xShmLock(of(f).real(), o, n, fl);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { of(f).real()->pMethods->xShmBarrier(of(f).real()); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) {
      return of(f).real()->pMethods->xShmUnmap(of(f).real(), d);
    };
    // Fetch and unfetch serve memory-mapped reads, which bypass xRead.
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return of(f).real()->pMethods->xFetch(of(f).real(), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return of(f).real()->pMethods->xUnfetch(of(f).real(), o, p);
    };
  }

  sqlite3_vfs* real_;
  // SQLite keeps the address of this member while it is registered, so the object must stay where
  // it was built.
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  // Atomic because connections on different threads may flush at the same time.
  std::atomic<int> log_flushes_{0};
};

// Saves five transcriptions and expects no flush of the log, then uses a connection that does
// flush to show that the counter works.
TEST(DatabaseOpen, CommitsToTheLogAreNotFlushedToDisk) {
  TempDir dir;
  const auto path = dir / "Tavrin.sqlite";
  // Has to exist before the store opens, so that its files go through the counter, and is declared
  // first so that it is destroyed after both connections.
  CountingVfs counting;
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  // Taken after opening, because creating the schema may itself flush the log.
  const int before = counting.log_flushes();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db->save_transcription(models::Transcription::create("m", "r"))) << i;
  EXPECT_EQ(counting.log_flushes(), before);
  // The count sees flushes: a connection that asks for them makes some.
  auto full = testing::raw_connection(path);
  // With FULL, SQLite flushes the log after each commit in this mode. The setting belongs to this
  // connection and does not affect db.
  ASSERT_TRUE(full.execute_batch("PRAGMA synchronous = FULL;"));
  ASSERT_TRUE(full.execute_batch(
      "INSERT INTO dictionary_entries (id, findText, replaceText) VALUES ('D', 'f', 'r');"));
  EXPECT_GT(counting.log_flushes(), before);
}

// Saves leave the log's checkpoints to the store's own thread: the log
// reaches the file while saves go on, and stays bounded however fast they
// come.
TEST(DatabaseOpen, TheLogIsCheckpointedBesideTheSaves) {
  TempDir dir;
  const auto path = dir / "Tavrin.sqlite";
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  const std::string text(3000, 'w');
  // With 3000 bytes of text each, the saves write at least 12,000,000 bytes, not counting ids, raw
  // text and indexes.
  constexpr std::uintmax_t kSaves = 4000;
  std::uintmax_t longest_log = 0;
  for (std::uintmax_t i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(db->save_transcription(models::Transcription::create(text + std::to_string(i), "raw"))) << i;
    // Measured after each save, so that a peak between two checkpoints is noticed and not just the
    // final size.
    longest_log = std::max(longest_log, std::filesystem::file_size(dir / "Tavrin.sqlite-wal"));
  }
  auto connection = testing::raw_connection(path);
  const auto page = std::stoull(rows(connection, "PRAGMA page_size;").at(0));
  // A log frame is a page and its 24-byte header; the log has one of 32.
  const auto frames = [&](std::uintmax_t count) { return 32 + count * (page + 24); };
  // The log may run past its limit by up to 100 pages before the test fails.
  EXPECT_LE(longest_log, frames(Checkpointer::kLogLimitPages + 100));
  // All but the last thousand pages' worth reach the file itself.
  const std::uintmax_t written = kSaves * text.size();
  // Polls because the checkpoints run on another thread and may still be at work after the last
  // save has returned.
  EXPECT_TRUE(tavrin_testing::eventually([&] {
    return std::filesystem::file_size(path) + frames(Checkpointer::kCheckpointPages) >= written;
  })) << std::filesystem::file_size(path)
      << " of " << written;
  // Checkpoints that run beside the saves must not lose a row.
  EXPECT_EQ(rows(connection, "SELECT count(*) FROM transcriptions;"),
            std::vector<std::string>{std::to_string(kSaves)});
}

// A child process saves one transcription and kills itself; the parent then opens the store and
// looks for it. Commits are not flushed to disk, but what was written to the log stays with the
// operating system when a process dies.
TEST(DatabaseOpen, ACommitSurvivesTheProgramBeingKilled) {
  TempDir dir;
  const auto path = dir / "Tavrin.sqlite";
  // The fork comes before the parent opens the store, because an SQLite connection must not be
  // carried into a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = Database::open(path);
    const bool saved = db && db->save_transcription(models::Transcription::create("kept", "raw"));
    // SIGKILL cannot be caught, so no destructor runs and the store is never closed in an orderly
    // way. The exit below is reached when the save failed.
    if (saved) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Separates a child that saved and was killed from one that exited with status 1.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not save";
  // The first open after the kill, so SQLite has to recover the row from what the child left on
  // disk.
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto listed = db->list_transcriptions();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().message, "kept");
}

}  // namespace
}  // namespace tavrin_core::db
