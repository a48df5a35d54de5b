#pragma once
// Canonical JSON (RFC 8785): members sorted by UTF-16 code units, numbers in
// the ECMAScript form, minimal string escapes, no whitespace. Used for record
// plaintexts and the stored form of held records.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sync_core/error.h"

namespace tavrin_sync_core::jcs {

using Json = nlohmann::ordered_json;

// Containers nested deeper than this are refused by the reader and the writer.
inline constexpr size_t MAX_DEPTH = 128;

enum class ReadFailure { NotJson, TooDeep };

// Reads one JSON document in time linear in its length: members keep their
// order, a repeated name keeps its first place and takes its last value.
std::expected<Json, ReadFailure> read(std::string_view text);

// Appends one value; a number without a JSON form (not finite) or a value
// nested deeper than MAX_DEPTH is refused.
std::expected<void, SyncError> write_value(const Json& value, std::string& out);
void write_string(std::string_view text, std::string& out);
std::expected<std::string, SyncError> canonicalize(const Json& value);

// The ECMAScript text of a finite double ("1e+21", "0.000001", "1.5").
std::string number_text(double value);

}  // namespace tavrin_sync_core::jcs
