/*
 * Replaces numbers that cannot be shown with ones that can. The check overloads rewrite a record's
 * fields in place through seconds or count, so calling one twice changes nothing more, while whole
 * converts figures on their own.
 */
#include "interface/app/stored_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::state::stored {

std::optional<double> seconds(std::optional<double> stored) {
  // The range test is negated so that NaN, which fails both comparisons, is rejected too; 0 and
  // 1e9 themselves pass.
  if (!stored || !(*stored >= 0 && *stored <= kLongestSeconds)) return std::nullopt;
  return *stored + 0.0;  // -0 as 0
}

std::int64_t count(std::int64_t stored) { return std::max<std::int64_t>(stored, 0); }

void check(tavrin_core::models::TranscriptionListItem& item) {
  item.recording_duration = seconds(item.recording_duration);
}

void check(tavrin_core::models::Transcription& record) {
  record.recording_duration = seconds(record.recording_duration);
  record.processing_time = seconds(record.processing_time);
}

void check(tavrin_core::models::TavrinSession& session) { session.duration = seconds(session.duration); }

void check(tavrin_core::models::Prompt& prompt) { prompt.usage = count(prompt.usage); }

std::int64_t whole(double value) {
  // 2^63, the first double past the range.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits, so only values below it are clamped. Casting a double outside the range
  // would be undefined behaviour.
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace tavrin::state::stored
