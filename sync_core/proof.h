#pragma once
// The text a sync request's signature covers: the sync service's canonical
// JSON of the request's own members (support/request_json.h; U+007F as it
// stands) and its SHA-256 payload hash. Not the canonical form of sealed
// records: the two must stay separate.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin_sync_core::proof {

void write_value(const nlohmann::ordered_json& value, std::string& out);
void write_string(std::string_view text, std::string& out);
std::string canonical_text(const nlohmann::ordered_json& value);
// Lower-case hexadecimal SHA-256 of the canonical text (64 characters).
std::string payload_hash(const nlohmann::ordered_json& value);

}  // namespace tavrin_sync_core::proof
