#pragma once
// What the store's tests share: a store on a fresh file with a second raw
// connection to it, row dumps, and the SQL the store issued.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/sqlite.h"
#include "core/support/log.h"
#include "testing/temp_dir.h"

namespace tavrin_core::db::testing {

inline sqlite::Connection raw_connection(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) ADD_FAILURE() << connection.error().message;
  return std::move(*connection);
}

// The rows of a query as "a|b|c" lines (NULL as "NULL").
inline std::vector<std::string> rows(const sqlite::Connection& connection, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
  if (!statement) return out;
  while (true) {
    auto more = statement->step();
    EXPECT_TRUE(more) << sql << ": " << more.error().message;
    if (!more || !*more) return out;
    std::string line;
    for (int i = 0; i < sqlite3_column_count(statement->get()); ++i) {
      if (i > 0) line += '|';
      const auto* text = sqlite3_column_text(statement->get(), i);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(line);
  }
}

inline void exec(const sqlite::Connection& connection, const std::string& sql) {
  auto done = connection.execute_batch(sql.c_str());
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// The statements the store issued while the capture lived, in order.
inline std::vector<std::string> issued_sql(const support::log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.records_for("tavrin_core::db")) {
    if (record.message.starts_with("sql: ")) out.push_back(record.message.substr(5));
  }
  return out;
}

// A store on a new file in a private folder, and a raw connection to it.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : path_(dir_ / "Tavrin.sqlite"), db_(open()), raw_(raw_connection(path_)) {}

  std::vector<std::string> query(const std::string& sql) const { return rows(raw_, sql); }

  tavrin_testing::TempDir dir_;
  std::filesystem::path path_;
  Database db_;
  sqlite::Connection raw_;

 private:
  Database open() {
    auto db = Database::open(path_);
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
  }
};

}  // namespace tavrin_core::db::testing
