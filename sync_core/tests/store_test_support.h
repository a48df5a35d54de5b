#pragma once
// A real database file with the application's schema, opened twice as in the
// product: the application's store (and a plain second connection for
// statements the store does not offer) writes, the engine's connection reads
// and keeps the bookkeeping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/database.h"
#include "sync_core/store.h"
#include "testing/temp_dir.h"

namespace tavrin_sync_core::testing {

inline sqlite::Connection open_or_fail(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path);
  if (!connection) throw std::runtime_error(connection.error().display());
  return std::move(*connection);
}

// The rows of a query as "a|b|c" lines, NULL as "NULL".
inline std::vector<std::string> rows(const sqlite::Connection& connection, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << sql << ": " << statement.error().display();
  if (!statement) return out;
  while (true) {
    auto more = statement->step();
    EXPECT_TRUE(more) << sql << ": " << more.error().display();
    if (!more || !*more) return out;
    std::string line;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i > 0) line += '|';
      const auto* text = sqlite3_column_text(statement->get(), i);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(line);
  }
}

inline void exec(const sqlite::Connection& connection, const std::string& sql) {
  auto done = connection.execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().display();
}

class TwoConnections : public ::testing::Test {
 protected:
  TwoConnections()
      : path_(dir_ / "Tavrin.sqlite"),
        app_(open_app()),
        app_sql_(open_or_fail(path_)),
        engine_(open_or_fail(path_)) {
    auto created = store::create_tables(engine_);
    if (!created) throw std::runtime_error(created.error().display());
  }

  // The bookkeeping row of a record as "dirty|hlc|changed_ms", or "none".
  std::string tracked(const std::string& table, const std::string& row_id) {
    auto found = rows(app_sql_, "SELECT dirty, hlc, changed_ms FROM sync_rows WHERE \"table\" = '" + table +
                                    "' AND row_id = '" + row_id + "'");
    return found.empty() ? "none" : found.front();
  }
  int64_t dirty(const std::string& table, const std::string& row_id) {
    auto found = store::find_row(engine_, table, row_id);
    EXPECT_TRUE(found) << found.error().display();
    return found && *found ? (*found)->dirty : -1;
  }

  void install() {
    auto installed = store::install_triggers(engine_);
    ASSERT_TRUE(installed) << installed.error().display();
  }

  tavrin_testing::TempDir dir_;
  std::filesystem::path path_;
  tavrin_core::db::Database app_;
  sqlite::Connection app_sql_;
  sqlite::Connection engine_;

 private:
  tavrin_core::db::Database open_app() {
    auto db = tavrin_core::db::Database::open(path_);
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
  }
};

}  // namespace tavrin_sync_core::testing
