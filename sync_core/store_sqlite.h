#pragma once
// The engine's own SQLite connection and statements: a thin owner of the C
// handles whose every failure is a SyncError::Database with SQLite's message.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sync_core/error.h"

namespace tavrin_sync_core::sqlite {

template <typename T>
using Result = std::expected<T, SyncError>;

using Blob = std::vector<unsigned char>;
// One SQLite value by storage class: NULL, INTEGER, REAL, TEXT, BLOB.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

class Statement;

class Connection {
 public:
  // Opens the file read-write (creating it when missing) with a busy timeout.
  static Result<Connection> open(const std::filesystem::path& path,
                                 std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

  sqlite3* get() const { return db_.get(); }
  Result<void> execute_batch(const std::string& sql) const;
  // Statements are kept for reuse by their text: preparing the same text
  // again takes an idle one.
  Result<Statement> prepare(std::string_view sql) const;
  SyncError last_error() const;

  struct Cache;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db);
  std::unique_ptr<sqlite3, Closer> db_;
  std::shared_ptr<Cache> cache_;
};

// A prepared statement; parameters are bound in order from 1.
class Statement {
 public:
  Statement& bind(const Value& value);
  Statement& bind(std::string_view text);
  Statement& bind(const char* text) { return bind(std::string_view(text)); }
  Statement& bind(const std::string& text) { return bind(std::string_view(text)); }
  Statement& bind(int64_t value);

  // True when a row is ready; a failed bind is reported here.
  Result<bool> step();
  Result<void> run();
  // Ready to run again with new parameters.
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  std::string column_name(int index) const;
  // -1 when the statement has no such column.
  int column_index(std::string_view name) const;
  Value column(int index) const;

  sqlite3_stmt* get() const { return stmt_; }

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Reset and handed back to the connection's idle statements.
  ~Statement();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<Connection::Cache> cache, std::vector<sqlite3_stmt*>* idle)
      : stmt_(stmt), cache_(std::move(cache)), idle_(idle) {}
  void note(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<Connection::Cache> cache_;
  std::vector<sqlite3_stmt*>* idle_ = nullptr;  // in the cache, under this statement's text
  int next_ = 1;
  int bind_error_ = SQLITE_OK;
};

}  // namespace tavrin_sync_core::sqlite
