#pragma once
// Inside the store: the lock around its one connection and the transaction
// pattern of multi-statement changes.

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/db/sqlite.h"

namespace tavrin_core::db {

// Checkpoints of the write-ahead log off the writers' path: a commit that
// leaves the log at `kCheckpointPages` pages or more wakes a thread of its
// own, which copies the log into the file on a connection of its own
// without waiting for readers or writers (a passive checkpoint). Only a
// log that still grew to `kLogLimitPages` (writes faster than the thread
// copies them) is checkpointed by the commit itself, so it stays bounded.
class Checkpointer {
 public:
  static constexpr int kCheckpointPages = 1000;
  static constexpr int kLogLimitPages = 4 * kCheckpointPages;

  explicit Checkpointer(std::filesystem::path path) : path_(std::move(path)) {}
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Takes over the log's checkpoints from `connection`, the one that writes.
  void watch(const sqlite::Connection& connection);

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void wake();
  void run();
  void checkpoint() const;

  std::filesystem::path path_;
  sqlite3* watched_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wanted_changed_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct Database::Shared {
  // The connection, reachable only while the lock is held.
  class Guard {
   public:
    explicit Guard(Shared& shared) : lock_(shared.mutex), connection_(shared.connection) {}
    const sqlite::Connection& operator*() const { return connection_; }
    const sqlite::Connection* operator->() const { return &connection_; }

   private:
    std::unique_lock<std::mutex> lock_;
    const sqlite::Connection& connection_;
  };

  Shared(sqlite::Connection c, std::filesystem::path file)
      : connection(std::move(c)), path(std::move(file)), checkpointer(path) {
    checkpointer.watch(connection);
  }
  Guard lock() { return Guard(*this); }
  // Up to `count` read-only connections to the file, opened when first
  // asked for; fewer when no more open. Only while `readers_mutex` is held.
  std::vector<const sqlite::Connection*> readers(size_t count);

  std::mutex mutex;
  sqlite::Connection connection;
  std::filesystem::path path;
  std::mutex readers_mutex;
  std::vector<sqlite::Connection> reader_connections;
  bool readers_failed = false;
  // Last: its thread ends before the connections close.
  Checkpointer checkpointer;
};

// BEGIN IMMEDIATE, `body`, COMMIT. When the body or the commit fails, rolls
// back if a transaction is still open and returns the failure.
template <typename Body>
auto in_transaction(const sqlite::Connection& connection, Body body) -> decltype(body()) {
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = connection.execute("COMMIT"); !committed) {
      result = std::unexpected(committed.error());
    }
  }
  if (!result && connection.in_transaction()) {
    (void)connection.execute("ROLLBACK");
  }
  return result;
}

inline void bind_value(sqlite::Statement& statement, std::span<const std::string> texts) {
  for (const auto& text : texts) statement.bind_next(text);
}
template <typename T>
void bind_value(sqlite::Statement& statement, const T& value) {
  statement.bind_next(value);
}

// Prepares `sql` and binds `args` in order.
template <typename... Args>
sqlite::Result<sqlite::Statement> prepare_bound(const sqlite::Connection& connection, std::string_view sql,
                                                const Args&... args) {
  auto statement = connection.prepare(sql);
  if (statement) (bind_value(*statement, args), ...);
  return statement;
}

// Prepares `sql`, binds `args` in order and runs it to the end; gives the
// number of rows it changed.
template <typename... Args>
sqlite::Result<int64_t> run(const sqlite::Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return std::unexpected(statement.error());
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  return statement->changes();
}

// Success or the failure of `result`, its value dropped.
template <typename T>
DbResult<void> done(const sqlite::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// True when the change reached at least one row.
inline DbResult<bool> changed_any(const sqlite::Result<int64_t>& changed) {
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// Every row of the query read with `read`, or the first failure.
template <typename T, typename Read, typename... Args>
sqlite::Result<std::vector<T>> query_list(const sqlite::Connection& connection, std::string_view sql,
                                          Read read, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return std::unexpected(statement.error());
  return sqlite::collect<T>(*statement, read);
}

// The first row of the query read with `read`, or none.
template <typename T, typename Read, typename... Args>
sqlite::Result<std::optional<T>> query_first(const sqlite::Connection& connection, std::string_view sql,
                                             Read read, const Args&... args) {
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return std::unexpected(statement.error());
  return sqlite::first<T>(*statement, read);
}

// The query stepped to its first row.
inline sqlite::Result<sqlite::Statement> first_row(const sqlite::Connection& connection,
                                                   std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbError{0, "the query gave no row"});
  return std::move(*statement);
}

// The integer in the first column of the query's first row.
inline sqlite::Result<int64_t> query_integer(const sqlite::Connection& connection, std::string_view sql) {
  auto row = first_row(connection, sql);
  if (!row) return std::unexpected(row.error());
  return sqlite3_column_int64(row->get(), 0);
}

// The text in the first column of the query's first row.
inline sqlite::Result<std::string> query_text(const sqlite::Connection& connection, std::string_view sql) {
  auto row = first_row(connection, sql);
  if (!row) return std::unexpected(row.error());
  const auto* text = sqlite3_column_text(row->get(), 0);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// The id under which a save stores a record: that of the row whose id
// equals `id` ignoring ASCII case (the exact one first, when several do),
// else `id` itself. Identifiers keep the case they were stored with.
inline sqlite::Result<std::string> saved_id(const sqlite::Connection& connection, models::DataTable table,
                                            std::string_view id) {
  auto statement = prepare_bound(
      connection,
      fmt::format(R"(SELECT "id" FROM "{}" WHERE "id" = ?1 COLLATE NOCASE ORDER BY "id" = ?1 DESC LIMIT 1)",
                  table_name(table)),
      id);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string(id);
  return sqlite::Row(*statement).text("id");
}

inline constexpr std::string_view INCREMENT_PROMPT_USAGE =
    R"(UPDATE "prompts" SET "usage" = "usage" + 1 WHERE "id" = ? COLLATE NOCASE)";

// Runs `save` with the id saved_id gives, in one transaction.
template <typename Save>
DbResult<void> save_by_id(const sqlite::Connection& connection, models::DataTable table, std::string_view id,
                          Save save) {
  return in_transaction(connection, [&]() -> DbResult<void> {
    auto stored = saved_id(connection, table, id);
    if (!stored) return std::unexpected(stored.error());
    return done(save(*stored));
  });
}

// Calls `body` with consecutive runs of at most DELETE_BATCH_SIZE ids, in
// order, and stops at the first failure.
template <typename Body>
DbResult<void> for_each_run(std::span<const std::string> ids, Body body) {
  for (size_t start = 0; start < ids.size(); start += DELETE_BATCH_SIZE) {
    auto done = body(ids.subspan(start, std::min(DELETE_BATCH_SIZE, ids.size() - start)));
    if (!done) return done;
  }
  return {};
}

}  // namespace tavrin_core::db
