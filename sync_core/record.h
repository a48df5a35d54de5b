#pragma once
// One version of one synchronised row, its canonical plaintext, the parsed
// form of a received plaintext, and the sealing and opening of records under
// the space key.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "sync_core/clock.h"
#include "sync_core/crypto.h"
#include "sync_core/error.h"

namespace tavrin_sync_core {

struct Record {
  std::string table;
  std::string id;
  Hlc hlc;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  bool deleted = false;

  // {"v":1,...} written canonically: deleted, fields, hlc, id, table, v.
  std::expected<std::string, SyncError> plaintext() const;
  bool operator==(const Record&) const = default;
};

struct Payload {
  // A record of version 2 or later: kept as it came, never applied.
  struct Held {
    std::string table;
    std::string id;
    std::string canonical;  // the whole payload, canonical JSON
    bool operator==(const Held&) const = default;
  };

  std::variant<Record, Held> value;

  const Record* record() const { return std::get_if<Record>(&value); }
  const Held* held() const { return std::get_if<Held>(&value); }

  // Failures are UnexpectedData "record payload {reason}".
  static std::expected<Payload, SyncError> parse(std::string_view plaintext);
  static std::expected<Payload, SyncError> parse(ByteView plaintext) {
    return parse(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  }
};

namespace record {

// The additional data binding a sealed record to its space, row and epoch.
Bytes additional_data(std::string_view space_id, std::string_view record_key, uint32_t epoch);

// Pads and encrypts; the nonce must be fresh for every sealing.
std::expected<Bytes, SyncError> seal(const Key& space_key, std::string_view space_id,
                                     std::string_view record_key, uint32_t epoch, std::string_view plaintext,
                                     const Nonce& nonce);
// Decrypts and unpads.
std::expected<Bytes, SyncError> open(const Key& space_key, std::string_view space_id,
                                     std::string_view record_key, uint32_t epoch, ByteView sealed);

}  // namespace record
}  // namespace tavrin_sync_core
