#pragma once
// Single values between a record table's SQLite columns and the JSON fields
// of a sync record, and the date form dates travel in.

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sync_core/error.h"
#include "sync_core/store_sqlite.h"

namespace tavrin_sync_core::fields {

// A field map: column names to JSON values, in insertion order.
using FieldMap = nlohmann::ordered_json;
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// The dates of sessions and transcriptions that travel in the date form.
bool is_date_column(std::string_view table, std::string_view column);
// Columns that never travel: `id`, and a transcription's local audio path.
bool is_local_only(std::string_view table, std::string_view column);

std::expected<nlohmann::ordered_json, SyncError> field_from_sql(std::string_view table,
                                                                std::string_view column,
                                                                const sqlite::Value& value);
std::expected<sqlite::Value, SyncError> sql_from_field(const nlohmann::ordered_json& value);

// RFC 3339 with offset, or the same without offset taken as UTC; a space may
// stand for the "T".
std::optional<DateTime> parse_date(std::string_view text);
// "%Y-%m-%d %H:%M:%S%.3f" in UTC, the fraction truncated to milliseconds.
std::string mac_date(DateTime time);

// Compact JSON text (members in order, UTF-8 as it stands).
std::string compact(const nlohmann::ordered_json& value);

}  // namespace tavrin_sync_core::fields
