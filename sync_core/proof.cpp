/*
 * Binds the shared request JSON writer to Form::Sync, so that text written piece by piece, the
 * whole canonical text and its hash all follow one form; mixing in another form would break that
 * match.
 */
#include "sync_core/proof.h"

#include "core/support/request_json.h"

namespace tavrin_sync_core::proof {

namespace request_json = tavrin_core::support::request_json;
using request_json::Form;

void write_value(const nlohmann::ordered_json& value, std::string& out) {
  request_json::write_canonical(value, Form::Sync, out);
}

void write_string(std::string_view text, std::string& out) {
  request_json::write_string(text, Form::Sync, out);
}

std::string canonical_text(const nlohmann::ordered_json& value) {
  return request_json::canonical_text(value, Form::Sync);
}

std::string payload_hash(const nlohmann::ordered_json& value) {
  return request_json::payload_hash(value, Form::Sync);
}

}  // namespace tavrin_sync_core::proof
