#pragma once
// The fixed limits of processing a dictation's transcript.

#include <chrono>

namespace tavrin_core::dictation {

inline constexpr std::chrono::seconds warmup_limit{5};
inline constexpr std::chrono::milliseconds readiness_limit{750};
inline constexpr std::chrono::seconds remote_step_limit{90};

// The limits of processing a retried recording; tests shorten them.
struct RetryLimits {
  std::chrono::nanoseconds start = warmup_limit;
  std::chrono::nanoseconds finish = remote_step_limit;
  std::chrono::nanoseconds http = remote_step_limit;
};

}  // namespace tavrin_core::dictation
