#pragma once
// Small transcription lists at chosen local times, and the time zone they are read in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/support/time.h"

namespace tavrin::testing {

// TZ set while this lives; the previous value comes back after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A time in the stored form with its offset ("2024-03-10 01:30:00-05:00").
inline tavrin_core::support::UtcTime at(const std::string& text) {
  auto t = tavrin_core::support::parse_db_time(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(tavrin_core::support::UtcTime{});
}

inline tavrin_core::models::TranscriptionListItem item(const std::string& id, const std::string& when,
                                                       std::string message,
                                                       std::string status = "completed") {
  tavrin_core::models::TranscriptionListItem t;
  t.id = id;
  t.createdAt = at(when);
  t.message = std::move(message);
  t.status = std::move(status);
  return t;
}

// n words "w w w ...".
inline std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

}  // namespace tavrin::testing
