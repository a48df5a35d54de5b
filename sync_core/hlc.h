#pragma once
// The hybrid logical clock value that orders versions of a row, and its text
// form "ms.counter.device" kept in the bookkeeping.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sync_core/error.h"

namespace tavrin_sync_core {

struct Hlc {
  uint64_t ms = 0;
  uint64_t counter = 0;
  std::string device;

  // Milliseconds and counter must be plain decimal without leading zeros; the
  // device is everything after the second full stop and must not be empty.
  static std::expected<Hlc, SyncError> from_str(std::string_view text);
  std::string to_string() const;

  // By ms, then counter, then the device's bytes.
  std::strong_ordering operator<=>(const Hlc& other) const;
  bool operator==(const Hlc& other) const = default;
};

}  // namespace tavrin_sync_core
