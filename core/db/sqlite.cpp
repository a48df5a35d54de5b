/*
 * Carries SQL from a connection to typed values: a connection compiles it into a statement,
 * parameters are bound left to right, stepping produces rows, and a row object reads fields from
 * the current one. Bind failures wait in the statement until the next step. A row borrows its
 * names and values from the statement, so it must not outlive it. Typed reads share one lookup and
 * one type check.
 */
#include "core/db/sqlite.h"

#include <fmt/format.h>
#include <sys/mman.h>

namespace tavrin_core::db::sqlite {

// SQLite keeps only the latest call's outcome per connection, so this must run before another call
// on the same handle.
DbError last_error(sqlite3* db) { return DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)}; }

DbError error_from_code(int code) { return DbError{code, sqlite3_errstr(code)}; }

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before rc is checked, because SQLite usually hands back a handle even when
  // opening fails; the early returns then close it. The handle is null only when SQLite could not
  // allocate one.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(error_from_code(rc));
    return std::unexpected(last_error(raw));
  }
  // last_error asks for the extended code anyway; this makes direct return values extended too,
  // such as the rc that note_bind keeps.
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

// Stops at the first failing statement. The ones before it keep their effect unless the batch
// itself opened a transaction.
Result<void> Connection::execute_batch(const char* sql) const {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  DbError error{sqlite3_extended_errcode(db_.get()), message ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

// The length is passed along, so sql needs no terminating zero. Only the first statement in the
// text is compiled.
Result<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(last_error(db_.get()));
  }
  return Statement(raw);
}

Result<int64_t> Connection::execute(std::string_view sql) const {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  // The count belongs to the connection, so it is read before another statement can replace it.
  return statement->changes();
}

// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK, including a rollback it
// performs itself after certain errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

// Keeps the first failure and advances even then, so later values still land on their own
// parameters.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  ++next_param_;
}

Statement& Statement::bind_next(std::string_view text) {
  // A null pointer would bind NULL; an empty view is the empty text.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be gone
  // by the time the statement steps.
  note_bind(sqlite3_bind_text64(stmt_.get(), next_param_, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_next(int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_.get(), next_param_, value));
  return *this;
}

// The explicit int64_t picks the integer overload; a plain int would be ambiguous between int64_t,
// bool and double.
Statement& Statement::bind_next(bool value) { return bind_next(int64_t{value ? 1 : 0}); }

Statement& Statement::bind_next(double value) {
  note_bind(sqlite3_bind_double(stmt_.get(), next_param_, value));
  return *this;
}

Statement& Statement::bind_next(support::UtcTime time) { return bind_next(support::format_db_time(time)); }

Statement& Statement::bind_next(std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_.get(), next_param_));
  return *this;
}

Result<bool> Statement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_.get());
  // Checked before stepping, since an unbound parameter counts as NULL and the statement would run
  // with it.
  if (bind_error_ != SQLITE_OK) return std::unexpected(DbError{bind_error_, sqlite3_errmsg(db)});
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db));
}

Result<void> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

DbError column_error(std::string_view column, std::string_view problem) {
  // Code 0 marks a failure found here, not by SQLite. It equals SQLITE_OK, so callers must judge
  // by the Result, not the code.
  return DbError{0, fmt::format("column \"{}\": {}", column, problem)};
}

}  // namespace

void prefer_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t huge_page = uintptr_t{2} << 20;
  // Two huge pages' worth of bytes holds at least one aligned huge page wherever the buffer
  // starts.
  if (bytes < 2 * huge_page) return;
  // Rounds the start up and the end down, so the hint stays inside the buffer. With data at 3 MiB
  // and 6 MiB of bytes, the range 3 to 9 becomes 4 to 8.
  auto begin = (reinterpret_cast<uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge_page - 1);
  // Only a hint: without transparent huge pages the buffer stays as it is.
  if (begin < end) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Row::Row(const Statement& statement) : stmt_(statement.get()) {
  int count = sqlite3_column_count(stmt_);
  names_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    // These are views of SQLite's own strings, which last until the statement is finalized or
    // prepared again.
    names_.emplace_back(name ? name : "");
  }
}

// The result holds a view of the name, so the caller's characters must outlive it. When nothing
// matches, index stays -1 and a later read searches again and reports the error.
Column Row::resolve(std::string_view column) const {
  Column resolved(column);
  if (auto index = find(resolved)) resolved.index = *index;
  return resolved;
}

Result<int> Row::find(const Column& column) const {
  const size_t count = names_.size();
  // A resolved index is checked for range only, not against the name, and leaves hint_ alone.
  if (column.index >= 0 && static_cast<size_t>(column.index) < count) return column.index;
  // Searches circularly from just past the last hit. With 4 columns and hint_ 3, finding column 1
  // tries 3, 0, 1 and sets hint_ to 2. After a hit on the last column hint_ equals count and wraps
  // to 0, ready for the next row. Among duplicate names, the first one met from hint_ wins.
  for (size_t n = 0, i = hint_; n < count; ++n, ++i) {
    if (i >= count) i -= count;
    if (names_[i].size() == column.name.size() && names_[i] == column.name) {
      hint_ = i + 1;
      return static_cast<int>(i);
    }
  }
  return std::unexpected(column_error(column.name, "no such column in the row"));
}

Result<Row::Typed> Row::typed(const Column& column, int type, bool nullable) const {
  auto index = find(column);
  if (!index) return std::unexpected(index.error());
  // The column's value is read through its sqlite3_value: one API call
  // per column instead of one per question. It is used only here, under
  // the store's lock, before the statement steps again.
  sqlite3_value* value = sqlite3_column_value(stmt_, *index);
  // The stored type is compared before any conversion, so SQLite's silent coercion never applies:
  // TEXT "5" read as an integer fails with "holds TEXT, expected INTEGER".
  int actual = sqlite3_value_type(value);
  if (actual == type || (type == SQLITE_FLOAT && actual == SQLITE_INTEGER)) return Typed{value, false};
  if (actual == SQLITE_NULL && nullable) return Typed{value, true};
  if (actual == SQLITE_NULL) return std::unexpected(column_error(column.name, "is NULL"));
  return std::unexpected(
      column_error(column.name, fmt::format("holds {}, expected {}", type_name(actual), type_name(type))));
}

Result<std::string_view> Row::text_view(const Column& column) const {
  auto typed_column = typed(column, SQLITE_TEXT, false);
  if (!typed_column) return std::unexpected(typed_column.error());
  return value_text(typed_column->value);
}

Result<std::optional<std::string_view>> Row::optional_text_view(const Column& column) const {
  auto typed_column = typed(column, SQLITE_TEXT, true);
  if (!typed_column) return std::unexpected(typed_column.error());
  if (typed_column->null) return std::optional<std::string_view>();
  return std::optional<std::string_view>(value_text(typed_column->value));
}

Result<std::string> Row::text(const Column& column) const {
  auto view = text_view(column);
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

Result<std::optional<std::string>> Row::optional_text(const Column& column) const {
  auto view = optional_text_view(column);
  if (!view) return std::unexpected(view.error());
  if (!*view) return std::optional<std::string>();
  return std::optional<std::string>(**view);
}

Result<int64_t> Row::integer(const Column& column) const {
  auto typed_column = typed(column, SQLITE_INTEGER, false);
  if (!typed_column) return std::unexpected(typed_column.error());
  return sqlite3_value_int64(typed_column->value);
}

Result<bool> Row::boolean(const Column& column) const {
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

Result<std::optional<double>> Row::optional_real(const Column& column) const {
  auto typed_column = typed(column, SQLITE_FLOAT, true);
  if (!typed_column) return std::unexpected(typed_column.error());
  if (typed_column->null) return std::optional<double>();
  return std::optional<double>(sqlite3_value_double(typed_column->value));
}

Result<std::optional<support::UtcTime>> Row::optional_time(const Column& column) const {
  auto text = optional_text_view(column);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<support::UtcTime>();
  auto parsed = support::parse_db_time(**text);
  // Malformed text is an error, kept apart from NULL, which gives an empty optional.
  if (!parsed) return std::unexpected(column_error(column.name, "is not a time text"));
  return std::optional<support::UtcTime>(*parsed);
}

Result<support::UtcTime> Row::time(const Column& column) const {
  auto value = optional_time(column);
  if (!value) return std::unexpected(value.error());
  // optional_time accepts NULL, so it is rejected here with the same message typed gives.
  if (!*value) return std::unexpected(column_error(column.name, "is NULL"));
  return **value;
}

}  // namespace tavrin_core::db::sqlite
