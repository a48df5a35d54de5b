// Record rows as field maps, and adopting kept fields after a schema change.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/support/unicode.h"
#include "sync_core/store.h"

namespace tavrin_sync_core::store {

namespace {

// Received ids may come in any case; rows are tracked and written lower-case.
std::string row_key(std::string_view row_id) { return tavrin_core::support::unicode::ascii_lower(row_id); }

}  // namespace

// Only the record tables are ever read or written as records: any other name
// (the bookkeeping tables included) counts as a table that does not exist.
Result<const std::vector<std::string>*> ColumnCache::columns(Conn& conn, std::string_view table) {
  // The lookup compares the string_view directly, so a hit builds no string. A table that turned
  // out to have no columns is stored as well, so it costs one schema read per cache.
  auto found = tables_.find(table);
  if (found != tables_.end()) return &found->second;
  std::vector<std::string> names;
  if (is_record_table(table)) {
    auto read = local_columns(conn, table);
    if (!read) return std::unexpected(read.error());
    names = std::move(*read);
  }
  // Callers keep this pointer while further tables are added. That works because std::map does not
  // move its nodes on insertion; the pointer lasts as long as the cache object.
  return &tables_.emplace(std::string(table), std::move(names)).first->second;
}

Result<std::optional<fields::FieldMap>> read_fields(Conn& conn, std::string_view table,
                                                    std::string_view row_id) {
  // Refused before the name reaches any SQL, so the bookkeeping tables read as absent here instead
  // of as an error.
  if (!is_record_table(table)) return std::optional<fields::FieldMap>();
  auto statement =
      conn.prepare(fmt::format(R"(SELECT * FROM {} WHERE lower("id") = ? LIMIT 1)", store::quoted(table)));
  if (!statement) {
    // Only a table that is missing is no error.
    auto columns = local_columns(conn, table);
    if (!columns) return std::unexpected(columns.error());
    if (columns->empty()) return std::optional<fields::FieldMap>();
    return std::unexpected(statement.error());
  }
  // Both sides of the comparison are lower-cased: a row stored as "Ab1" is found for a received id
  // "aB1".
  statement->bind(row_key(row_id));
  auto more = statement->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<fields::FieldMap>();
  fields::FieldMap out = fields::FieldMap::object();
  for (int i = 0; i < statement->column_count(); ++i) {
    std::string name = statement->column_name(i);
    if (fields::is_local_only(table, name)) continue;
    auto value = fields::field_from_sql(table, name, statement->column(i));
    if (!value) return std::unexpected(value.error());
    // Column names within one table are distinct, so appending cannot create a duplicate member.
    // One value that fails to convert ends the read, and no partial map is returned.
    out.get_ref<fields::FieldMap::object_t&>().emplace_back(std::move(name), std::move(*value));
  }
  return std::optional<fields::FieldMap>(std::move(out));
}

Result<fields::FieldMap> write_fields(Conn& conn, std::string_view table, std::string_view row_id,
                                      const fields::FieldMap& given, ColumnCache* cache) {
  // Stands in when no shared cache is given. It has to live as long as the function, because
  // known_names below refers into whichever cache was used.
  ColumnCache once;
  auto columns = (cache ? cache : &once)->columns(conn, table);
  if (!columns) return std::unexpected(columns.error());
  const auto& known_names = **columns;

  std::vector<std::pair<std::string, sqlite::Value>> known;
  fields::FieldMap unknown = fields::FieldMap::object();
  if (given.is_object()) {
    for (const auto& [name, value] : given.items()) {
      if (fields::is_local_only(table, name)) continue;
      // The match is exact and case-sensitive: with a column "title", a field "Title" goes to the
      // unknown map. Names that get past this test are real columns, and these are the names the
      // SQL below is built from.
      if (std::find(known_names.begin(), known_names.end(), name) == known_names.end()) {
        // Names of one object are distinct: appended without a lookup.
        unknown.get_ref<fields::FieldMap::object_t&>().emplace_back(name, value);
        continue;
      }
      auto converted = fields::sql_from_field(value);
      // Conversion happens before any statement runs, so a field that cannot be converted leaves
      // the row untouched.
      if (!converted) return std::unexpected(converted.error());
      known.emplace_back(name, std::move(*converted));
    }
  }

  // For such a table the cache gave back an empty list. Without this stop, the fields would come
  // back as unknown as if the row had been handled.
  if (!is_record_table(table))
    return std::unexpected(SyncError::database(fmt::format("no such table: {}", table)));
  auto exists = conn.prepare(fmt::format(R"(SELECT 1 FROM {} WHERE lower("id") = ?)", store::quoted(table)));
  if (!exists) return std::unexpected(exists.error());
  exists->bind(row_key(row_id));
  auto found = exists->step();
  if (!found) return std::unexpected(found.error());

  if (*found) {
    // An UPDATE needs at least one assignment. Returning here also leaves the row alone, so no
    // update trigger fires for fields that have no column.
    if (known.empty()) return unknown;
    std::string assignments;
    for (const auto& [name, value] : known) {
      if (!assignments.empty()) assignments += ", ";
      assignments += store::quoted(name) + " = ?";
    }
    auto update = conn.prepare(
        fmt::format(R"(UPDATE {} SET {} WHERE lower("id") = ?)", store::quoted(table), assignments));
    if (!update) return std::unexpected(update.error());
    // Binding follows the order of the assignments: with two known fields, parameters 1 and 2 are
    // their values and 3 is the row id.
    for (const auto& [name, value] : known) update->bind(value);
    update->bind(row_key(row_id));
    if (auto done = update->run(); !done) return std::unexpected(done.error());
    return unknown;
  }

  // The id leads both lists and is bound first, in lower case. With two known fields the statement
  // has three names and three marks; with none it inserts a row holding just its id.
  std::string names = store::quoted("id");
  std::string marks = "?";
  for (const auto& [name, value] : known) {
    names += ", " + store::quoted(name);
    marks += ", ?";
  }
  auto insert =
      conn.prepare(fmt::format("INSERT INTO {} ({}) VALUES ({})", store::quoted(table), names, marks));
  if (!insert) return std::unexpected(insert.error());
  insert->bind(row_key(row_id));
  for (const auto& [name, value] : known) insert->bind(value);
  if (auto done = insert->run(); !done) return std::unexpected(done.error());
  return unknown;
}

Result<void> delete_local_row(Conn& conn, std::string_view table, std::string_view row_id,
                              ColumnCache* cache) {
  ColumnCache once;
  auto columns = (cache ? cache : &once)->columns(conn, table);
  if (!columns) return std::unexpected(columns.error());
  // Unlike write_fields, a table that is absent or not a record table counts as success here, as
  // does a row that is already gone.
  if ((*columns)->empty()) return {};
  auto statement = conn.prepare(fmt::format(R"(DELETE FROM {} WHERE lower("id") = ?)", store::quoted(table)));
  if (!statement) return std::unexpected(statement.error());
  statement->bind(row_key(row_id));
  return statement->run();
}

}  // namespace tavrin_sync_core::store

namespace tavrin_sync_core::engine {

// Works in two passes: it first collects the keys of rows with kept fields, then moves the
// matching fields of one row at a time. The inner scope ends the reading statement before save_row
// writes to the same table.
std::expected<void, SyncError> adopt_known_fields(store::Conn& conn) {
  std::vector<std::pair<std::string, std::string>> keys;
  {
    auto statement =
        conn.prepare(R"(SELECT "table", "row_id" FROM "sync_rows" WHERE "unknown_fields" IS NOT NULL)");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto more = statement->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto table = statement->column(0);
      auto row_id = statement->column(1);
      auto* table_text = std::get_if<std::string>(&table);
      auto* row_text = std::get_if<std::string>(&row_id);
      if (table_text && row_text) keys.emplace_back(std::move(*table_text), std::move(*row_text));
    }
  }
  for (const auto& [table, row_id] : keys) {
    // Read before the record is updated, so this copy still has the bookkeeping values that must
    // be put back at the end.
    auto row = store::find_row(conn, table, row_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    auto columns = store::local_columns(conn, table);
    if (!columns) return std::unexpected(columns.error());
    std::unordered_set<std::string> names(columns->begin(), columns->end());
    fields::FieldMap matched = fields::FieldMap::object();
    fields::FieldMap rest = fields::FieldMap::object();
    // Splits the kept fields by the present schema: with kept fields a and b and a new column b, b
    // is written to the record and a stays kept.
    for (const auto& [name, value] : (*row)->unknown_fields.items()) {
      (names.contains(name) ? matched : rest)
          .get_ref<fields::FieldMap::object_t&>()
          .emplace_back(name, value);
    }
    if (matched.empty()) continue;
    // Serves as an existence test. Without it, write_fields would insert a new record row for an
    // id whose record is gone.
    auto local = store::read_fields(conn, table, row_id);
    if (!local) return std::unexpected(local.error());
    if (!*local) continue;
    if (auto written = store::write_fields(conn, table, row_id, matched); !written) {
      return std::unexpected(written.error());
    }
    // Writing back the row as read undoes the marking of the update above.
    (*row)->unknown_fields = std::move(rest);
    if (auto saved = store::save_row(conn, **row); !saved) return saved;
  }
  return {};
}

}  // namespace tavrin_sync_core::engine
