/*
 * Runs SQL on one SQLite connection, keeps finished statement handles for reuse, and turns SQLite
 * failures into SyncError values. Prepare takes an idle handle with the same text or compiles a
 * new one; binds fill parameters in order, step or run executes, and the destructor resets the
 * handle and hands it back. A failed bind is remembered and surfaces at the next step. The idle
 * lists are shared without a lock and the connection is opened without SQLite's mutex, so one
 * connection and its statements must not be used by two threads at once.
 */
#include "sync_core/store_sqlite.h"

#include <unordered_map>
#include <utility>

namespace tavrin_sync_core::sqlite {

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

}  // namespace

// Shared by the connection and its live statements, so it goes away with the last of them. Closing
// with sqlite3_close_v2 lets a statement outlive its Connection, since SQLite waits for the
// remaining handles to be finalized.
struct Connection::Cache {
  // Texts built from received field names vary; past this many, statements
  // of new texts are not kept.
  static constexpr size_t TEXTS = 256;
  // Statements point straight at these lists. Rehashing does not move the elements, but erasing an
  // entry would leave such a pointer dangling.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle;
  ~Cache() {
    for (auto& [sql, statements] : idle) {
      for (auto* statement : statements) sqlite3_finalize(statement);
    }
  }
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<Cache>()) {}

Result<Connection> Connection::open(const std::filesystem::path& path,
                                    std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the result is checked, because SQLite can return a handle even when opening
  // fails, and it still has to be closed.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(SyncError::from_sqlite(sqlite3_errstr(rc)));
    return std::unexpected(connection.last_error());
  }
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())) != SQLITE_OK) {
    return std::unexpected(connection.last_error());
  }
  return connection;
}

SyncError Connection::last_error() const { return SyncError::from_sqlite(sqlite3_errmsg(db_.get())); }

Result<void> Connection::execute_batch(const std::string& sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed. Statements ahead of the
    // failing one keep their effect unless the caller has a transaction open.
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return std::unexpected(SyncError::from_sqlite(std::move(text)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  auto found = cache_->idle.find(sql);
  if (found == cache_->idle.end() && cache_->idle.size() < Cache::TEXTS) {
    found = cache_->idle.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
  }
  std::vector<sqlite3_stmt*>* idle = found == cache_->idle.end() ? nullptr : &found->second;
  // A handle in use is not in the list, so two live statements with the same text get separate
  // handles, and both return here later.
  if (idle && !idle->empty()) {
    sqlite3_stmt* stmt = idle->back();
    idle->pop_back();
    return Statement(stmt, cache_, idle);
  }
  sqlite3_stmt* stmt = nullptr;
  // Compiled for long life only when there is a list to return to; otherwise release finalizes it.
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                         idle ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return Statement(stmt, cache_, idle);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      idle_(other.idle_),
      next_(other.next_),
      bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    idle_ = other.idle_;
    next_ = other.next_;
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  // Ends a half-read result before the handle is shared again; SQLite refuses to bind to a
  // statement that is still running.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (cache_ && idle_) {
    idle_->push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::note(int rc) {
  // The first failure is kept, and the position advances regardless, so later values still land on
  // their own parameters.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  ++next_;
}

Statement& Statement::bind(std::string_view text) {
  note(sqlite3_bind_text64(stmt_, next_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int64_t value) {
  note(sqlite3_bind_int64(stmt_, next_, value));
  return *this;
}

Statement& Statement::bind(const Value& value) {
  struct Binder {
    Statement& s;
    void operator()(std::nullptr_t) const { s.note(sqlite3_bind_null(s.stmt_, s.next_)); }
    void operator()(int64_t v) const { s.bind(v); }
    void operator()(double v) const { s.note(sqlite3_bind_double(s.stmt_, s.next_, v)); }
    void operator()(const std::string& v) const { s.bind(std::string_view(v)); }
    void operator()(const Blob& v) const {
      // A zero-length blob still binds as a BLOB, not NULL.
      static const unsigned char empty = 0;
      s.note(
          sqlite3_bind_blob64(s.stmt_, s.next_, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
    }
  };
  std::visit(Binder{*this}, value);
  return *this;
}

Result<bool> Statement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_);
  // A statement with a failed bind is not executed at all, so it cannot run with a NULL in that
  // place.
  if (bind_error_ != SQLITE_OK) return std::unexpected(SyncError::from_sqlite(sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SyncError::from_sqlite(sqlite3_errmsg(db)));
}

Result<void> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  next_ = 1;
  bind_error_ = SQLITE_OK;
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

int Statement::column_index(std::string_view name) const {
  for (int i = 0; i < column_count(); ++i) {
    if (column_name(i) == name) return i;
  }
  return -1;
}

Value Statement::column(int index) const {
  sqlite3_stmt* stmt = stmt_;
  // The type is asked for first, because fetching a value in another form may convert it.
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(stmt, index));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, index);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      // The explicit byte count keeps text with embedded zero bytes whole.
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, index));
      return Blob(data, data + sqlite3_column_bytes(stmt, index));
    }
    default: return nullptr;
  }
}

}  // namespace tavrin_sync_core::sqlite
