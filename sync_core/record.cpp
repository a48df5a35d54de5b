/*
 * Turns a record into canonical plaintext and back, and wraps that plaintext under the space key.
 * Outgoing data runs from Record::plaintext through record::seal, which pads and then encrypts;
 * incoming data runs through record::open and then Payload::parse. Both directions build the same
 * additional data, so opening needs the very space id, record key and epoch used for sealing.
 */
#include "sync_core/record.h"

#include <fmt/format.h>

#include "sync_core/jcs.h"

namespace tavrin_sync_core {

namespace {

using Json = nlohmann::ordered_json;

auto payload_error(std::string_view reason) {
  return std::unexpected(SyncError::unexpected_data(fmt::format("record payload {}", reason)));
}

// The member `key` as a string, or "has no {key}".
std::expected<std::string, SyncError> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return payload_error(fmt::format("has no {}", key));
  return it->get<std::string>();
}

}  // namespace

std::expected<std::string, SyncError> Record::plaintext() const {
  Json object = Json::object();
  object["v"] = 1;
  object["table"] = table;
  object["id"] = id;
  object["hlc"] = hlc.to_string();
  object["deleted"] = deleted;
  object["fields"] = fields;
  return jcs::canonicalize(object);
}

std::expected<Payload, SyncError> Payload::parse(std::string_view plaintext) {
  auto read = jcs::read(plaintext);
  if (!read)
    return payload_error(read.error() == jcs::ReadFailure::TooDeep ? "is nested too deeply" : "is not JSON");
  Json value = std::move(*read);
  if (!value.is_object()) return payload_error("has no v");
  auto v_member = value.find("v");
  // Only a non-negative integer is a version; 1.0 and -1 are not.
  if (v_member == value.end() || !v_member->is_number_integer() ||
      (!v_member->is_number_unsigned() && v_member->get<int64_t>() < 0)) {
    return payload_error("has no v");
  }
  // Negative numbers were turned away above, so this unsigned read cannot wrap; -1 would otherwise
  // come out as 18446744073709551615 and pass for a later version.
  auto version = v_member->get<uint64_t>();
  if (version == 0) return payload_error("has an unknown version");

  auto table = string_member(value, "table");
  if (!table) return std::unexpected(table.error());
  auto id = string_member(value, "id");
  if (!id) return std::unexpected(id.error());

  // A later version has to supply just v, table and id, since its other members may differ in
  // shape. The whole object is kept, members unknown to this code included, and hlc, deleted and
  // fields are not looked at.
  if (version >= 2) {
    auto canonical = jcs::canonicalize(value);
    if (!canonical) return std::unexpected(canonical.error());
    return Payload{Held{std::move(*table), std::move(*id), std::move(*canonical)}};
  }

  auto hlc_text = string_member(value, "hlc");
  if (!hlc_text) return std::unexpected(hlc_text.error());
  auto hlc = Hlc::from_str(*hlc_text);
  if (!hlc) return std::unexpected(hlc.error());
  auto deleted = value.find("deleted");
  if (deleted == value.end() || !deleted->is_boolean()) return payload_error("has no deleted");
  auto fields = value.find("fields");
  if (fields == value.end() || !fields->is_object()) return payload_error("has no fields");
  // Other top-level members of a version 1 payload are dropped here without an error.
  return Payload{
      Record{std::move(*table), std::move(*id), std::move(*hlc), std::move(*fields), deleted->get<bool>()}};
}

namespace record {

Bytes additional_data(std::string_view space_id, std::string_view record_key, uint32_t epoch) {
  static constexpr std::string_view label = "tavrin-sync/record/v1";
  Bytes out;
  out.reserve(space_id.size() + record_key.size() + 4 + label.size());
  out.insert(out.end(), space_id.begin(), space_id.end());
  out.insert(out.end(), record_key.begin(), record_key.end());
  // Big-endian and four bytes wide: epoch 258 gives 00 00 01 02. Another order or width would
  // leave records already sealed impossible to open.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(epoch >> shift));
  out.insert(out.end(), label.begin(), label.end());
  return out;
}

std::expected<Bytes, SyncError> seal(const Key& space_key, std::string_view space_id,
                                     std::string_view record_key, uint32_t epoch, std::string_view plaintext,
                                     const Nonce& nonce) {
  auto padded = crypto::pad(bytes_of(plaintext));
  if (!padded) return std::unexpected(padded.error());
  return crypto::encrypt(space_key, nonce, *padded, additional_data(space_id, record_key, epoch));
}

std::expected<Bytes, SyncError> open(const Key& space_key, std::string_view space_id,
                                     std::string_view record_key, uint32_t epoch, ByteView sealed) {
  // Decryption comes first because the padding lies inside the encrypted text; a failure here
  // returns before unpad sees any bytes.
  auto padded = crypto::decrypt(space_key, sealed, additional_data(space_id, record_key, epoch));
  if (!padded) return std::unexpected(padded.error());
  return crypto::unpad(*padded);
}

}  // namespace record
}  // namespace tavrin_sync_core
