/*
 * Keeps the sync bookkeeping in SQLite beside the record tables: a single state row, and sync_rows
 * entries holding what is known of each tracked record. Triggers raise an entry's dirty count on
 * local writes, dirty_rows lists the entries waiting, and mark_pushed settles one unless it
 * changed in the meantime. create_tables must run first, because the triggers write to sync_rows.
 * mark_existing_rows covers records that were there before the triggers, and forget undoes the
 * setup but leaves the two tables in place, empty.
 */
#include "sync_core/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/support/unicode.h"
#include "sync_core/jcs.h"

namespace tavrin_sync_core::store {

namespace unicode = tavrin_core::support::unicode;

namespace {

// The CHECK on singleton limits sync_state to one row. In sync_rows, dirty is a count of marks
// rather than a flag, which lets mark_pushed notice a change made during a push. The index on
// dirty is partial, so it holds just the waiting rows.
constexpr const char* TABLES_SQL = R"sql(
CREATE TABLE IF NOT EXISTS "sync_state" (
  "singleton" INTEGER PRIMARY KEY NOT NULL CHECK ("singleton" = 1),
  "space_id" TEXT NOT NULL,
  "sync_device_id" TEXT NOT NULL,
  "cursor" INTEGER NOT NULL DEFAULT 0,
  "max_head_seq" INTEGER NOT NULL DEFAULT 0,
  "epoch" INTEGER NOT NULL DEFAULT 0,
  "hlc_ms" INTEGER NOT NULL DEFAULT 0,
  "hlc_counter" INTEGER NOT NULL DEFAULT 0,
  "last_error" TEXT
);
CREATE TABLE IF NOT EXISTS "sync_rows" (
  "table" TEXT NOT NULL,
  "row_id" TEXT NOT NULL,
  "record_key" TEXT,
  "hlc" TEXT,
  "server_seq" INTEGER NOT NULL DEFAULT 0,
  "dirty" INTEGER NOT NULL DEFAULT 0,
  "changed_ms" INTEGER NOT NULL DEFAULT 0,
  "unknown_fields" TEXT,
  "held_record" TEXT,
  "error" TEXT,
  PRIMARY KEY ("table", "row_id")
);
CREATE INDEX IF NOT EXISTS "sync_rows_dirty_index" ON "sync_rows" ("dirty") WHERE "dirty" > 0;
CREATE INDEX IF NOT EXISTS "sync_rows_record_key_index" ON "sync_rows" ("record_key");
)sql";

// save_row binds its ten values in this order, so a change here must be matched there. Reading
// goes by column name and does not depend on the order.
constexpr const char* ROW_COLUMNS =
    R"("table", "row_id", "record_key", "hlc", "server_seq", "dirty", "changed_ms", "unknown_fields", )"
    R"("held_record", "error")";

// Julian day 2440587.5 is the start of 1970 and a day has 86400000 milliseconds, so Julian day
// 2440588.5 gives 86400000.
constexpr const char* NOW_MS = "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)";

// Doubles each single quote, so it's becomes 'it''s'. Trigger bodies cannot hold bound parameters,
// so table names go into their SQL as literals made here.
std::string sql_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

Result<int> column(const sqlite::Statement& row, std::string_view name) {
  int index = row.column_index(name);
  if (index < 0) return std::unexpected(SyncError::database(fmt::format("no column {}", name)));
  return index;
}

// No conversion takes place: NULL, text or a floating-point value is an error, not 0.
Result<int64_t> integer(const sqlite::Statement& row, std::string_view name) {
  auto index = column(row, name);
  if (!index) return std::unexpected(index.error());
  auto value = row.column(*index);
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  return std::unexpected(SyncError::database(fmt::format("column {} does not hold an integer", name)));
}

Result<std::optional<std::string>> optional_text(const sqlite::Statement& row, std::string_view name) {
  auto index = column(row, name);
  if (!index) return std::unexpected(index.error());
  auto value = row.column(*index);
  if (std::holds_alternative<std::nullptr_t>(value)) return std::optional<std::string>();
  if (auto* text = std::get_if<std::string>(&value)) return std::optional<std::string>(std::move(*text));
  return std::unexpected(SyncError::database(fmt::format("column {} does not hold text", name)));
}

// For NOT NULL columns: a NULL that optional_text would accept becomes an error here.
Result<std::string> text(const sqlite::Statement& row, std::string_view name) {
  auto value = optional_text(row, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(SyncError::database(fmt::format("column {} is NULL", name)));
  return std::move(**value);
}

// Runs a query to its end and gives its rows, or the first error and no rows at all. The values a
// and b fill the first and second placeholder, so the SQL must have as many placeholders as values
// passed.
Result<std::vector<SyncRow>> rows_of(Conn& conn, const std::string& sql,
                                     std::optional<std::string_view> a = {},
                                     std::optional<std::string_view> b = {}) {
  auto statement = conn.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (a) statement->bind(*a);
  if (b) statement->bind(*b);
  std::vector<SyncRow> out;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = SyncRow::from_row(*statement);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

Result<std::optional<SyncRow>> first_row(Conn& conn, const std::string& sql, std::string_view a,
                                         std::optional<std::string_view> b = {}) {
  // The limit is appended as text, so the SQL passed in may end with an ORDER BY but not with a
  // semicolon or a LIMIT of its own.
  auto rows = rows_of(conn, sql + " LIMIT 1", a, b);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SyncRow>();
  return std::optional<SyncRow>(std::move(rows->front()));
}

// The upsert that marks row reference `ref` ("NEW" or "OLD") of `table`.
std::string marking(std::string_view table, std::string_view ref) {
  // A first change inserts the entry with dirty 1; a later one adds 1, so 2 becomes 3. The stored
  // hlc is cleared because it belonged to the earlier content. Ids are lowered so that spellings
  // differing only in ASCII case share one entry.
  return fmt::format(
      R"(INSERT INTO "sync_rows" ("table", "row_id", "dirty", "changed_ms") VALUES ({}, lower({}."id"), 1, {}) )"
      R"(ON CONFLICT ("table", "row_id") DO UPDATE SET "dirty" = "dirty" + 1, "hlc" = NULL, )"
      R"("changed_ms" = excluded."changed_ms";)",
      sql_string(table), ref, NOW_MS);
}

std::string trigger_name(std::string_view table, std::string_view suffix) {
  return store::quoted(fmt::format("tavrin_sync_{}_{}", table, suffix));
}

// Serves every read, write and delete of a record row by lower("id").
std::string lower_id_index(std::string_view table) {
  return store::quoted(fmt::format("tavrin_sync_{}_lower_id_index", table));
}

// Unix milliseconds of a date text, when it parses.
std::optional<int64_t> unix_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto date = fields::parse_date(*text);
  if (!date) return std::nullopt;
  // Rounds down rather than towards zero, so a moment just before 1970 stays negative and
  // mark_existing_rows can tell it from a valid time.
  return std::chrono::floor<std::chrono::milliseconds>(*date).time_since_epoch().count();
}

}  // namespace

bool is_record_table(std::string_view table) {
  return std::find(RECORD_TABLES.begin(), RECORD_TABLES.end(), table) != RECORD_TABLES.end();
}

// The identifier counterpart of sql_string: embedded double quotes are doubled, so a"b becomes
// "a""b". Names cannot be bound as parameters, so they have to pass through here.
std::string quoted(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

SyncRow SyncRow::new_row(std::string table, std::string row_id) {
  SyncRow row;
  row.table = std::move(table);
  row.row_id = std::move(row_id);
  return row;
}

// The statement must stand on a row and select all ten columns under their own names. A missing
// column or wrong type fails the whole read, while an unreadable hlc or unknown_fields text is
// treated as not set.
Result<SyncRow> SyncRow::from_row(const sqlite::Statement& statement) {
  SyncRow row;
  auto table = text(statement, "table");
  auto row_id = text(statement, "row_id");
  auto record_key = optional_text(statement, "record_key");
  auto hlc = optional_text(statement, "hlc");
  auto server_seq = integer(statement, "server_seq");
  auto dirty = integer(statement, "dirty");
  auto changed_ms = integer(statement, "changed_ms");
  auto unknown = optional_text(statement, "unknown_fields");
  auto held = optional_text(statement, "held_record");
  auto error = optional_text(statement, "error");
  if (!table) return std::unexpected(table.error());
  if (!row_id) return std::unexpected(row_id.error());
  if (!record_key) return std::unexpected(record_key.error());
  if (!hlc) return std::unexpected(hlc.error());
  if (!server_seq) return std::unexpected(server_seq.error());
  if (!dirty) return std::unexpected(dirty.error());
  if (!changed_ms) return std::unexpected(changed_ms.error());
  if (!unknown) return std::unexpected(unknown.error());
  if (!held) return std::unexpected(held.error());
  if (!error) return std::unexpected(error.error());
  row.table = std::move(*table);
  row.row_id = std::move(*row_id);
  row.record_key = std::move(*record_key);
  if (*hlc) {
    // An hlc text that does not parse is passed over without an error, so one bad value does not
    // stop rows_of from listing the others.
    if (auto clock = Hlc::from_str(**hlc)) row.hlc = std::move(*clock);
  }
  row.server_seq = *server_seq;
  row.dirty = *dirty;
  row.changed_ms = *changed_ms;
  if (*unknown) {
    auto parsed = jcs::read(**unknown);
    if (parsed && parsed->is_object()) row.unknown_fields = std::move(*parsed);
  }
  row.held_record = std::move(*held);
  row.error = std::move(*error);
  return row;
}

// Can be run again without harm to stored data, since existing tables are left alone. For the same
// reason, a column added to the SQL above does not reach a table that already exists.
Result<void> create_tables(Conn& conn) { return conn.execute_batch(TABLES_SQL); }

Result<std::optional<SyncState>> load_state(Conn& conn) {
  auto statement = conn.prepare(R"(SELECT * FROM "sync_state" LIMIT 1)");
  if (!statement) return std::unexpected(statement.error());
  auto more = statement->step();
  if (!more) return std::unexpected(more.error());
  // No state row is a normal result, given as an empty optional; callers must tell it apart from
  // an error.
  if (!*more) return std::optional<SyncState>();
  SyncState state;
  auto space_id = text(*statement, "space_id");
  if (!space_id) return std::unexpected(space_id.error());
  auto device = text(*statement, "sync_device_id");
  if (!device) return std::unexpected(device.error());
  auto last_error = optional_text(*statement, "last_error");
  if (!last_error) return std::unexpected(last_error.error());
  state.space_id = std::move(*space_id);
  state.sync_device_id = std::move(*device);
  state.last_error = std::move(*last_error);
  // These four fields share one integer type and can be filled through pointers. The epoch is
  // narrower and needs its own range check below.
  for (auto [name, target] :
       {std::pair{"cursor", &state.cursor}, std::pair{"max_head_seq", &state.max_head_seq},
        std::pair{"hlc_ms", &state.hlc_ms}, std::pair{"hlc_counter", &state.hlc_counter}}) {
    auto value = integer(*statement, name);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  auto epoch = integer(*statement, "epoch");
  if (!epoch) return std::unexpected(epoch.error());
  // Without this check the cast would wrap: a stored 4294967296 would become epoch 0.
  if (*epoch < 0 || *epoch > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(SyncError::database(fmt::format("epoch {} is out of range", *epoch)));
  }
  state.epoch = static_cast<uint32_t>(*epoch);
  return std::optional<SyncState>(std::move(state));
}

// Writes the whole state over the previous row, since singleton is fixed at 1. Fields the caller
// left at their defaults replace the stored values, so start from load_state when changing just
// some of them.
Result<void> save_state(Conn& conn, const SyncState& state) {
  auto statement = conn.prepare(
      R"(INSERT OR REPLACE INTO "sync_state" ("singleton", "space_id", "sync_device_id", "cursor", )"
      R"("max_head_seq", "epoch", "hlc_ms", "hlc_counter", "last_error") VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?))");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(state.space_id)
      .bind(state.sync_device_id)
      .bind(state.cursor)
      .bind(state.max_head_seq)
      .bind(int64_t{state.epoch})
      .bind(state.hlc_ms)
      .bind(state.hlc_counter)
      .bind(state.last_error ? sqlite::Value(*state.last_error) : sqlite::Value(nullptr));
  return statement->run();
}

// Oldest change first; table and row id settle ties, so the order stays the same from call to
// call.
Result<std::vector<SyncRow>> dirty_rows(Conn& conn) {
  return rows_of(conn, fmt::format(R"(SELECT {} FROM "sync_rows" WHERE "dirty" > 0 )"
                                   R"(ORDER BY "changed_ms", "table", "row_id")",
                                   ROW_COLUMNS));
}

Result<std::vector<SyncRow>> failing_rows(Conn& conn) {
  return rows_of(conn, fmt::format(R"(SELECT {} FROM "sync_rows" WHERE "error" IS NOT NULL )"
                                   R"(ORDER BY "table", "row_id")",
                                   ROW_COLUMNS));
}

// The row id is compared exactly, while the triggers and mark_existing_rows store ids in lower
// case, so pass a lowered id to find their entries.
Result<std::optional<SyncRow>> find_row(Conn& conn, std::string_view table, std::string_view row_id) {
  return first_row(
      conn, fmt::format(R"(SELECT {} FROM "sync_rows" WHERE "table" = ? AND "row_id" = ?)", ROW_COLUMNS),
      table, row_id);
}

// The same record key can stand under both a record table and UNREAD_TABLE. The comparison in
// ORDER BY gives 0 for a record table and 1 for UNREAD_TABLE, so the record table's entry comes
// first and is the one returned.
Result<std::optional<SyncRow>> find_row_by_record_key(Conn& conn, std::string_view record_key) {
  return first_row(conn,
                   fmt::format(R"(SELECT {} FROM "sync_rows" WHERE "record_key" = ? ORDER BY "table" = {})",
                               ROW_COLUMNS, sql_string(UNREAD_TABLE)),
                   record_key);
}

Result<std::vector<SyncRow>> rows_without_record_key(Conn& conn) {
  return rows_of(conn,
                 fmt::format(R"(SELECT {} FROM "sync_rows" WHERE "record_key" IS NULL AND "table" <> {})",
                             ROW_COLUMNS, sql_string(UNREAD_TABLE)));
}

// Removes an unread entry once another table's entry with the same record key has caught up with
// it. With the unread entry at server_seq 7, a known entry at 7 or 8 removes it and one at 6 does
// not. An unread entry whose record key is NULL stays, because NULL equals nothing in SQL.
Result<void> drop_superseded_unread_rows(Conn& conn) {
  return conn.execute_batch(fmt::format(
      R"(DELETE FROM "sync_rows" WHERE "table" = {0} AND EXISTS (SELECT 1 FROM "sync_rows" AS "known" )"
      R"(WHERE "known"."record_key" = "sync_rows"."record_key" AND "known"."table" <> {0} )"
      R"(AND "known"."server_seq" >= "sync_rows"."server_seq");)",
      sql_string(UNREAD_TABLE)));
}

// Replaces the whole entry, dirty count included. A row loaded earlier therefore puts its old
// count back over marks made since, so load, change and save must not have local writes in
// between; mark_pushed is the way to settle an entry after a push.
Result<void> save_row(Conn& conn, const SyncRow& row) {
  auto statement = conn.prepare(fmt::format(
      R"(INSERT OR REPLACE INTO "sync_rows" ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))", ROW_COLUMNS));
  if (!statement) return std::unexpected(statement.error());
  auto optional = [](const std::optional<std::string>& text) {
    return text ? sqlite::Value(*text) : sqlite::Value(nullptr);
  };
  sqlite::Value unknown(nullptr);
  // An empty object and a value that is not an object are both stored as NULL.
  if (row.unknown_fields.is_object() && !row.unknown_fields.empty()) {
    try {
      // dump throws when a string is not valid UTF-8; the exception is turned into a database
      // error, as callers expect a Result.
      unknown = row.unknown_fields.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(SyncError::database(e.what()));
    }
  }
  statement->bind(row.table)
      .bind(row.row_id)
      .bind(optional(row.record_key))
      .bind(row.hlc ? sqlite::Value(row.hlc->to_string()) : sqlite::Value(nullptr))
      .bind(row.server_seq)
      .bind(row.dirty)
      .bind(row.changed_ms)
      .bind(unknown)
      .bind(optional(row.held_record))
      .bind(optional(row.error));
  return statement->run();
}

// The pushed row must carry the dirty count and hlc it had when it was sent. If the count was 2
// and still is, dirty becomes 0 and the pushed hlc is stored. If a local write has raised it to 3,
// both columns stay as they are and the entry remains in dirty_rows for another push. The
// server_seq and record key are stored in either case, and error and held_record are cleared.
Result<void> mark_pushed(Conn& conn, const SyncRow& pushed, int64_t server_seq) {
  // Every CASE reads the stored values as they were before this update.
  auto statement = conn.prepare(
      R"(UPDATE "sync_rows" SET "server_seq" = ?1, "record_key" = ?2, "error" = NULL, "held_record" = NULL, )"
      R"("hlc" = CASE WHEN "dirty" = ?3 THEN ?4 ELSE "hlc" END, )"
      R"("dirty" = CASE WHEN "dirty" = ?3 THEN 0 ELSE "dirty" END )"
      R"(WHERE "table" = ?5 AND "row_id" = ?6)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(server_seq)
      .bind(pushed.record_key ? sqlite::Value(*pushed.record_key) : sqlite::Value(nullptr))
      .bind(pushed.dirty)
      .bind(pushed.hlc ? sqlite::Value(pushed.hlc->to_string()) : sqlite::Value(nullptr))
      .bind(pushed.table)
      .bind(pushed.row_id);
  return statement->run();
}

// A missing trigger is no error, so this works before the first install and after a partial one.
// The suffixes must match those used in install_triggers, or an old trigger would survive.
Result<void> drop_triggers(Conn& conn, std::string_view table) {
  for (std::string_view suffix : {"insert", "update", "delete"}) {
    auto dropped = conn.execute_batch(fmt::format("DROP TRIGGER IF EXISTS {};", trigger_name(table, suffix)));
    if (!dropped) return dropped;
  }
  return {};
}

// Run this again whenever a record table gains or loses columns, because the update trigger's
// condition lists them by name. Old triggers are dropped first, as CREATE TRIGGER fails when the
// name is taken. The triggers fire on a write whoever makes it, so sync code that writes to a
// record table marks the row too.
Result<void> install_triggers(Conn& conn) {
  for (std::string_view table : RECORD_TABLES) {
    if (auto dropped = drop_triggers(conn, table); !dropped) return dropped;
    auto columns = local_columns(conn, table);
    if (!columns) return std::unexpected(columns.error());
    // A table that does not exist in this database has no columns and is skipped.
    if (columns->empty()) continue;
    std::string condition;
    for (const auto& name : *columns) {
      // A change that touches nothing but local-only columns must not mark the row, so they are
      // left out of the condition.
      if (fields::is_local_only(table, name)) continue;
      if (!condition.empty()) condition += " OR ";
      // IS NOT also compares NULLs: going from NULL to a value counts as a change, where <> would
      // give NULL and the trigger would not fire.
      condition += fmt::format("OLD.{0} IS NOT NEW.{0}", store::quoted(name));
    }
    std::string target = store::quoted(table);
    std::string batch =
        fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} (lower(\"id\"));\n", lower_id_index(table), target);
    batch += fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN {} END;\n",
                         trigger_name(table, "insert"), target, marking(table, "NEW"));
    // A table with nothing but its id has nothing an update could change.
    if (!condition.empty()) {
      // Both references are marked so that a changed id leaves a mark under the old id as well as
      // the new one. With the id unchanged, the same entry is marked twice and dirty goes from 0
      // to 2; mark_pushed tests the count just for equality, so the size of the step does not
      // matter.
      batch += fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} WHEN {} BEGIN {} {} END;\n",
                           trigger_name(table, "update"), target, condition, marking(table, "OLD"),
                           marking(table, "NEW"));
    }
    batch += fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} BEGIN {} END;\n",
                         trigger_name(table, "delete"), target, marking(table, "OLD"));
    if (auto created = conn.execute_batch(batch); !created) return created;
  }
  return {};
}

// Marks every row now in the record tables as changed, dated from the row's own times. clock_ms
// and clock_counter are read and updated: a clock at 1000 with counter 5 that meets rows at 900
// and 1500 ends at 1500 with counter 0. fallback_ms must not be negative, because it is cast to
// unsigned unchecked.
Result<void> mark_existing_rows(Conn& conn, std::string_view device_id, int64_t fallback_ms,
                                int64_t& clock_ms, int64_t& clock_counter) {
  for (std::string_view table : RECORD_TABLES) {
    auto columns = local_columns(conn, table);
    if (!columns) return std::unexpected(columns.error());
    if (columns->empty()) continue;
    auto has = [&](std::string_view name) {
      return std::find(columns->begin(), columns->end(), name) != columns->end();
    };
    // A missing date column is replaced by the literal NULL, so the update time stays at index 1
    // and the creation time at index 2.
    auto select = conn.prepare(
        fmt::format(R"(SELECT "id", {}, {} FROM {})", has("updatedAt") ? R"("updatedAt")" : "NULL",
                    has("createdAt") ? R"("createdAt")" : "NULL", store::quoted(table)));
    if (!select) return std::unexpected(select.error());
    // Unlike the triggers' upsert, this one stores an hlc at once, built from the row's own time.
    auto upsert = conn.prepare(
        R"(INSERT INTO "sync_rows" ("table", "row_id", "hlc", "dirty", "changed_ms") VALUES (?1, ?2, ?3, 1, ?4) )"
        R"(ON CONFLICT ("table", "row_id") DO UPDATE SET "dirty" = "dirty" + 1, "hlc" = excluded."hlc", )"
        R"("changed_ms" = excluded."changed_ms")");
    if (!upsert) return std::unexpected(upsert.error());
    while (true) {
      auto more = select->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = select->column(0);
      const auto* id_text = std::get_if<std::string>(&id);
      if (id_text == nullptr)
        return std::unexpected(SyncError::database(fmt::format("{}.id is not text", table)));
      auto as_text = [&](int index) -> std::optional<std::string> {
        auto value = select->column(index);
        if (auto* t = std::get_if<std::string>(&value)) return std::move(*t);
        return std::nullopt;
      };
      // The update time, else the creation time; neither, or a date before
      // 1970, takes the fallback.
      int64_t row_time =
          unix_ms(as_text(1)).or_else([&] { return unix_ms(as_text(2)); }).value_or(fallback_ms);
      // A negative update time goes straight to the fallback, even when the creation time is
      // usable.
      if (row_time < 0) row_time = fallback_ms;
      // Keeps the clock from falling behind an hlc handed out here; a clock already at or past the
      // row's time keeps its counter.
      if (clock_ms < row_time) {
        clock_ms = row_time;
        clock_counter = 0;
      }
      Hlc hlc{static_cast<uint64_t>(row_time), 0, std::string(device_id)};
      // The statement is reused for each row, and SQLite refuses new bindings until a statement
      // that has been stepped is reset.
      upsert->reset();
      // ASCII lowering matches SQLite's built-in lower() in the triggers, so both reach the same
      // entry for an id.
      upsert->bind(table).bind(unicode::ascii_lower(*id_text)).bind(hlc.to_string()).bind(row_time);
      if (auto done = upsert->run(); !done) return done;
    }
  }
  return {};
}

// Triggers go first, so that later edits to the record tables no longer add entries. The lower-id
// index has to be dropped separately, because drop_triggers leaves it in place.
Result<void> forget(Conn& conn) {
  for (std::string_view table : RECORD_TABLES) {
    if (auto dropped = drop_triggers(conn, table); !dropped) return dropped;
    auto index = conn.execute_batch(fmt::format("DROP INDEX IF EXISTS {};", lower_id_index(table)));
    if (!index) return index;
  }
  return conn.execute_batch(R"(DELETE FROM "sync_state"; DELETE FROM "sync_rows";)");
}

// Gives the column names in table order. SQLite answers table_info for an unknown table with no
// rows, so the result is then an empty list, which callers use as the test for a missing table.
Result<std::vector<std::string>> local_columns(Conn& conn, std::string_view table) {
  auto statement = conn.prepare(fmt::format("PRAGMA table_info({})", store::quoted(table)));
  if (!statement) return std::unexpected(statement.error());
  int name_index = statement->column_index("name");
  std::vector<std::string> out;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto name = statement->column(name_index);
    if (auto* text = std::get_if<std::string>(&name)) out.push_back(std::move(*text));
  }
}

// Rows without an error are passed over, so any list of rows will do, not just that of
// failing_rows.
std::vector<FailingChange> failing_changes(const std::vector<SyncRow>& rows) {
  std::vector<FailingChange> out;
  for (const auto& row : rows) {
    if (row.error) out.push_back({row.table, row.row_id, *row.error});
  }
  return out;
}

// Keeps the order of the remaining rows. The pairs are table and row id, matched exactly, letter
// case included.
std::vector<SyncRow> without_skipped(std::vector<SyncRow> rows,
                                     const std::set<std::pair<std::string, std::string>>& skip) {
  std::erase_if(rows, [&](const SyncRow& row) { return skip.contains({row.table, row.row_id}); });
  return rows;
}

}  // namespace tavrin_sync_core::store
