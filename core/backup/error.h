/*
 * Holds a failure as a kind plus the payload that kind uses; the factories leave the other payload
 * zero or empty.
 */
#pragma once
// The error of backup export and import.

#include <cstdint>
#include <string>

namespace tavrin_core::backup {

struct BackupError {
  enum class Kind : uint8_t { NothingSelected, UnsupportedSchemaVersion, Other };

  Kind kind = Kind::Other;
  int64_t schema_version = 0;  // UnsupportedSchemaVersion
  std::string message;         // Other

  static BackupError nothing_selected() { return {Kind::NothingSelected, 0, {}}; }
  static BackupError unsupported_schema_version(int64_t version) {
    return {Kind::UnsupportedSchemaVersion, version, {}};
  }
  static BackupError other(std::string message) { return {Kind::Other, 0, std::move(message)}; }

  // Compares all three fields, unused ones too, so errors of one kind match only with equal
  // payloads.
  bool operator==(const BackupError&) const = default;
};

}  // namespace tavrin_core::backup
