#pragma once
// The hybrid logical clock value that orders versions of a row, with its text
// form "ms.counter.device".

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

  // Ordered by ms, then counter, then the device's bytes.
  std::strong_ordering operator<=>(const Hlc& other) const;
  bool operator==(const Hlc&) const = default;

  std::string to_string() const;
  // Fails with "invalid hlc \"...\"" quoting the whole text.
  static std::expected<Hlc, SyncError> from_str(std::string_view text);
};

// `text` in double quotes with quotes, backslashes and control characters
// escaped, as error messages show texts.
std::string quoted_for_message(std::string_view text);

}  // namespace tavrin_sync_core
