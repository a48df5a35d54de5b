#pragma once
// A thin owner of SQLite's C handles: connections, prepared statements and the
// rows they yield, with every failure returned as a DbError.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/error.h"
#include "core/support/time.h"

namespace tavrin_core::db::sqlite {

template <typename T>
using Result = std::expected<T, DbError>;

// The connection's current result code and message.
DbError last_error(sqlite3* db);
// The generic message of a result code, for failures without a connection.
DbError error_from_code(int code);

class Statement;

class Connection {
 public:
  // sqlite3_open_v2 with the given flags; on failure the handle is closed.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  sqlite3* get() const { return db_.get(); }

  // Runs a batch of statements separated by semicolons.
  Result<void> execute_batch(const char* sql) const;
  Result<Statement> prepare(std::string_view sql) const;
  // Prepares, runs to the end, and reports the rows the statement changed.
  Result<int64_t> execute(std::string_view sql) const;

  // True while a transaction is open on this connection.
  bool in_transaction() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// A prepared statement. Parameters are 1-based as in SQLite; bind_next binds
// the parameter after the last one bound.
class Statement {
 public:
  Statement& bind_next(std::string_view text);
  Statement& bind_next(int64_t value);
  Statement& bind_next(bool value);
  Statement& bind_next(double value);
  Statement& bind_next(support::UtcTime time);
  Statement& bind_next(std::nullptr_t);
  template <typename T>
  Statement& bind_next(const std::optional<T>& value) {
    return value ? bind_next(*value) : bind_next(nullptr);
  }
  Statement& bind_next(const std::string& text) { return bind_next(std::string_view(text)); }
  Statement& bind_next(const char* text) { return bind_next(std::string_view(text)); }

  // Steps once (a failed bind is reported here): true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end.
  Result<void> run();
  // Rows changed by the last run of this statement.
  int64_t changes() const { return sqlite3_changes64(sqlite3_db_handle(stmt_.get())); }

  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void note_bind(int rc);

  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int next_param_ = 1;
  int bind_error_ = SQLITE_OK;
};

// Reads the current row of a statement by column name. Columns are found by
// name, so their order does not matter and extra columns are ignored; the
// reader expects fields in roughly column order and searches from the last
// hit, so a row in table order costs one comparison per field.
// A column a reader asks for: by its name, or also by its place in the row
// once Row::resolve found it there. A resolved column belongs to the
// statement of the row that resolved it.
struct Column {
  Column(const char* column_name) : name(column_name) {}
  Column(std::string_view column_name) : name(column_name) {}
  Column(const std::string& column_name) : name(column_name) {}
  std::string_view name;
  int index = -1;
};

class Row {
 public:
  explicit Row(const Statement& statement);

  // The column with its place in this row, so that later rows of the same
  // statement read it without a search; unresolved when it is missing.
  Column resolve(std::string_view column) const;

  Result<std::string> text(const Column& column) const;
  Result<std::optional<std::string>> optional_text(const Column& column) const;
  // The same texts without a copy, valid until the statement steps again.
  Result<std::string_view> text_view(const Column& column) const;
  Result<std::optional<std::string_view>> optional_text_view(const Column& column) const;
  Result<int64_t> integer(const Column& column) const;
  // INTEGER; any non-zero value is true.
  Result<bool> boolean(const Column& column) const;
  // REAL, or INTEGER read as a float.
  Result<std::optional<double>> optional_real(const Column& column) const;
  // TEXT in the stored time form.
  Result<support::UtcTime> time(const Column& column) const;
  Result<std::optional<support::UtcTime>> optional_time(const Column& column) const;

  // The value of a column resolved on this row's statement, without a
  // check of its kind; null for a column that is not. Valid until the
  // statement steps again.
  sqlite3_value* resolved_value(const Column& column) const {
    return column.index >= 0 && static_cast<size_t>(column.index) < names_.size()
               ? sqlite3_column_value(stmt_, column.index)
               : nullptr;
  }

 private:
  struct Typed {
    sqlite3_value* value;
    bool null;
  };
  Result<int> find(const Column& column) const;
  // The column's value when it holds `type` (or NULL, when `nullable`).
  Result<Typed> typed(const Column& column, int type, bool nullable) const;

  sqlite3_stmt* stmt_;
  std::vector<std::string_view> names_;
  mutable size_t hint_ = 0;
};

// A TEXT value's bytes, valid while the value is.
inline std::string_view value_text(sqlite3_value* value) {
  auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return {data ? data : "", static_cast<size_t>(sqlite3_value_bytes(value))};
}

// Asks the kernel to back a large, still untouched buffer with huge pages:
// a list of many records otherwise costs one page fault per 4 KiB.
void prefer_huge_pages(void* data, size_t bytes);

// Reads every row of a statement into a record made in place at the end of
// the list with `fill` (a function from Row and T& to Result<void>), so no
// record is moved on the way; the first failure fails the whole list.
// `expected_rows` only reserves room.
template <typename T, typename Fill>
Result<std::vector<T>> collect_into(Statement& statement, Fill fill, size_t expected_rows = 0) {
  std::vector<T> out;
  out.reserve(expected_rows);
  prefer_huge_pages(out.data(), out.capacity() * sizeof(T));
  // The columns are looked at only once a row is there: the first step may
  // prepare the statement again (the schema changed on another connection),
  // which replaces the column names and can change the columns themselves.
  std::optional<Row> row;
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    if (!row) row.emplace(statement);
    if (auto filled = fill(*row, out.emplace_back()); !filled) return std::unexpected(filled.error());
  }
}

// Reads every row of a statement with `read` (a function from Row to
// Result<T>); the first failure fails the whole list.
template <typename T, typename Read>
Result<std::vector<T>> collect(Statement& statement, Read read, size_t expected_rows = 0) {
  return collect_into<T>(
      statement,
      [&](const Row& row, T& into) -> Result<void> {
        auto value = read(row);
        if (!value) return std::unexpected(value.error());
        into = std::move(*value);
        return {};
      },
      expected_rows);
}

// The first row read with `read`, or none.
template <typename T, typename Read>
Result<std::optional<T>> first(Statement& statement, Read read) {
  auto more = statement.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<T>();
  auto value = read(Row(statement));
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace tavrin_core::db::sqlite
