/*
 * Compares the two texts a Failure yields, its description and its message, against a table, then
 * checks that to_failure and Failure::from_api give equal values for the same API error.
 */
#include "core/failure.h"

#include <gtest/gtest.h>

namespace tavrin_core {
namespace {

using namespace std::chrono_literals;

TEST(Failure, TextsOfEveryVariant) {
  struct Case {
    Failure failure;
    std::string description;
    std::string message;
  };
  // Timeouts and other failures gain the prefix "Transcription failed: " in the message only.
  // Server text is trimmed, and three blanks count as no text, so the colon goes too. A limit is
  // cut to whole seconds, not rounded: 750ms reads as 0.
  auto cases = std::vector<Case>{
      {Failure::no_speech(), "No speech detected", "No speech detected"},
      {Failure::from_api(api::ApiError::http(500, "  quota exceeded ")), "Server error: quota exceeded",
       "quota exceeded"},
      {Failure::from_api(api::ApiError::http(500, "   ")), "Server error", "Server error"},
      {Failure::from_api(api::ApiError::network("refused")), "Network error: refused",
       "Network error: refused"},
      {Failure::timed_out(90s), "The request took longer than 90 seconds. Please try again.",
       "Transcription failed: The request took longer than 90 seconds. Please try again."},
      {Failure::timed_out(750ms), "The request took longer than 0 seconds. Please try again.",
       "Transcription failed: The request took longer than 0 seconds. Please try again."},
      {Failure::other("socket closed"), "socket closed", "Transcription failed: socket closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.description(), c.description);
    EXPECT_EQ(c.failure.message(), c.message);
  }
  EXPECT_EQ(api::to_failure(api::ApiError::invalid_response()),
            Failure::from_api(api::ApiError::invalid_response()));
}

}  // namespace
}  // namespace tavrin_core
