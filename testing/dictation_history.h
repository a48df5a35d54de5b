#pragma once
// A store filled with a history of dictations for the dashboards: spread over
// a span of days up to an end time, across six applications and four prompts,
// mostly completed with some failed and some still processing, and the
// built-in prompts given usage counts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavrin_testing {

struct DictationHistory {
  int count = 2000;
  std::int64_t end_unix = 1767225600;  // 2026-01-01 00:00:00 UTC
  int span_days = 365;
};

// Rows "H-<n>", newest first by n, written in one transaction on a connection of its own.
std::expected<void, std::string> add_dictation_history(const std::filesystem::path& database,
                                                       const DictationHistory& history);

}  // namespace tavrin_testing
