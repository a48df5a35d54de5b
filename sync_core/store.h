#pragma once
// The sync bookkeeping in the application's database file: the engine state
// row, one bookkeeping row per synchronised record row, the change triggers
// that mark local edits, and reading and writing record rows as fields. Every
// function works on the engine's connection and opens no transaction itself.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/clock.h"
#include "sync_core/engine_values.h"
#include "sync_core/error.h"
#include "sync_core/fields.h"
#include "sync_core/store_sqlite.h"

namespace tavrin_sync_core::store {

template <typename T>
using Result = std::expected<T, SyncError>;
using Conn = const sqlite::Connection;

// The synchronised tables, in the order every per-table loop walks them.
inline constexpr std::array<std::string_view, 5> RECORD_TABLES{
    "prompts", "dictionary_entries", "app_prompt_defaults", "sessions", "transcriptions"};
bool is_record_table(std::string_view table);

// The table of a row kept for a received change whose record could not be
// read and whose key no local row holds; its row id is the record key.
inline constexpr std::string_view UNREAD_TABLE = "";

struct SyncRow {
  std::string table;
  std::string row_id;
  std::optional<std::string> record_key;
  std::optional<Hlc> hlc;
  int64_t server_seq = 0;
  int64_t dirty = 0;
  int64_t changed_ms = 0;
  fields::FieldMap unknown_fields = fields::FieldMap::object();
  std::optional<std::string> held_record;
  std::optional<std::string> error;

  static SyncRow new_row(std::string table, std::string row_id);
  // Reads the ten columns of the statement's current row by name.
  static Result<SyncRow> from_row(const sqlite::Statement& row);

  bool operator==(const SyncRow&) const = default;
};

struct SyncState {
  std::string space_id;
  std::string sync_device_id;
  std::optional<std::string> last_error;
  int64_t cursor = 0;
  int64_t max_head_seq = 0;
  int64_t hlc_ms = 0;
  int64_t hlc_counter = 0;
  uint32_t epoch = 0;

  bool operator==(const SyncState&) const = default;
};

// Creates `sync_state`, `sync_rows` and their dirty index when missing.
Result<void> create_tables(Conn& conn);

Result<std::optional<SyncState>> load_state(Conn& conn);
Result<void> save_state(Conn& conn, const SyncState& state);

// Dirty rows by changed_ms, table, row_id.
Result<std::vector<SyncRow>> dirty_rows(Conn& conn);
// Rows with an error by table, row_id.
Result<std::vector<SyncRow>> failing_rows(Conn& conn);
Result<std::optional<SyncRow>> find_row(Conn& conn, std::string_view table, std::string_view row_id);
// A row of a record table before a row kept under UNREAD_TABLE.
Result<std::optional<SyncRow>> find_row_by_record_key(Conn& conn, std::string_view record_key);
// The rows of record tables that were never given their record key.
Result<std::vector<SyncRow>> rows_without_record_key(Conn& conn);
// Drops the UNREAD_TABLE rows whose record a record table's row now holds at
// the same or a later sequence.
Result<void> drop_superseded_unread_rows(Conn& conn);
Result<void> save_row(Conn& conn, const SyncRow& row);
// Confirms a push; clears dirty and sets the clock only when no local edit
// happened since `pushed` was read.
Result<void> mark_pushed(Conn& conn, const SyncRow& pushed, int64_t server_seq);

Result<void> install_triggers(Conn& conn);
Result<void> drop_triggers(Conn& conn, std::string_view table);
// Marks every existing record row dirty with a clock from its own dates (or
// `fallback_ms`), raising the engine clock as it goes.
Result<void> mark_existing_rows(Conn& conn, std::string_view device_id, int64_t fallback_ms,
                                int64_t& clock_ms, int64_t& clock_counter);
// Drops every change trigger and all bookkeeping.
Result<void> forget(Conn& conn);

// Column names in table order; empty when the table does not exist.
Result<std::vector<std::string>> local_columns(Conn& conn, std::string_view table);
std::string quoted(std::string_view identifier);

// The column names of the record tables, each read once. Kept only while one
// write transaction lasts: no connection can change the schema meanwhile.
class ColumnCache {
 public:
  // Empty when `table` is not a record table or does not exist.
  Result<const std::vector<std::string>*> columns(Conn& conn, std::string_view table);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> tables_;
};

// A record row as fields; none when the table or the row does not exist.
Result<std::optional<fields::FieldMap>> read_fields(Conn& conn, std::string_view table,
                                                    std::string_view row_id);
// Writes the fields that have a local column (update, or insert of a missing
// row) and gives back the others.
Result<fields::FieldMap> write_fields(Conn& conn, std::string_view table, std::string_view row_id,
                                      const fields::FieldMap& fields, ColumnCache* cache = nullptr);
Result<void> delete_local_row(Conn& conn, std::string_view table, std::string_view row_id,
                              ColumnCache* cache = nullptr);

// One per row that carries an error, in the rows' order.
std::vector<FailingChange> failing_changes(const std::vector<SyncRow>& rows);

// The rows without those whose (table, row_id) is in `skip`, in order.
std::vector<SyncRow> without_skipped(std::vector<SyncRow> rows,
                                     const std::set<std::pair<std::string, std::string>>& skip);

}  // namespace tavrin_sync_core::store

namespace tavrin_sync_core::engine {

// Writes kept unknown fields that the local schema now has a column for,
// without marking the rows for pushing.
std::expected<void, SyncError> adopt_known_fields(store::Conn& conn);

}  // namespace tavrin_sync_core::engine
