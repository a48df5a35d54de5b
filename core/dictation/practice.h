#pragma once
// What the dictation controller reports to the onboarding practice progress:
// a dictation's start, its end (delivered or failed) and a cancel.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavrin_core::dictation {

struct PracticeStart {
  uint64_t generation = 0;
  bool is_anchored = false;
  bool operator==(const PracticeStart&) const = default;
};
struct PracticeDelivery {
  std::string text;
  std::string raw_text;
  std::string prompt_id;
  bool operator==(const PracticeDelivery&) const = default;
};
struct PracticeEnd {
  uint64_t generation = 0;
  std::optional<PracticeDelivery> delivery;  // none when the dictation failed
  bool operator==(const PracticeEnd&) const = default;
};
struct PracticeCancel {
  bool operator==(const PracticeCancel&) const = default;
};
using PracticeChange = std::variant<PracticeStart, PracticeEnd, PracticeCancel>;

}  // namespace tavrin_core::dictation
