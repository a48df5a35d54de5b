// Stored numbers of any size, as a synced record or an imported backup can
// set them, and what the pages show of them once the interface took them in.

#include "interface/app/stored_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interface/features/kit/transcription/detail_metadata.h"
#include "interface/features/sessions/list_model.h"
#include "interface/features/stats/snapshot.h"
#include "interface/tests/usage_fixture.h"

namespace tavrin::state::stored {
namespace {

namespace models = tavrin_core::models;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs one table through both record kinds: check() edits a transcription item and then a session
// in place, and the shown texts are built from what it left.
TEST(StoredValues, HostileDurationsAreUnknownAndTheFiguresStayPlain) {
  // Pins the local zone so that 09:00+00:00 falls on 4 January, the day the snapshot is created
  // for.
  tavrin::testing::ScopedTimeZone tz("UTC");
  // 140 words: 210 s of typing; 60 s of speaking when the duration is unknown.
  const auto spoken = tavrin::testing::item("t", "2025-01-04 09:00:00+00:00", tavrin::testing::words(140));
  struct Row {
    const char* what;
    std::optional<double> stored;
    std::optional<double> taken;
    std::string time_saved, wpm, session_duration;
  };
  // Time saved is typing time less speaking time in whole minutes, rounded down: an unknown
  // duration gives 210 - 60 = 150 s, shown as 2m, while 30 s gives 180 s, 3m, and 140 words in
  // half a minute, 280 per minute. A zero duration keeps all 210 s, so 3m, but has no speed to
  // show. The longest duration exceeds the typing time, and the saving stops at 0m.
  const std::vector<Row> rows = {
      {"nothing stored", std::nullopt, std::nullopt, "2m", "--", "00:00"},
      {"1.5e83 seconds", 1.5e83, std::nullopt, "2m", "--", "00:00"},
      {"just past the longest", kLongestSeconds * (1 + 1e-15), std::nullopt, "2m", "--", "00:00"},
      {"negative", -3.0, std::nullopt, "2m", "--", "00:00"},
      {"infinite", kInf, std::nullopt, "2m", "--", "00:00"},
      {"minus infinity", -kInf, std::nullopt, "2m", "--", "00:00"},
      {"not a number", std::nan(""), std::nullopt, "2m", "--", "00:00"},
      {"minus zero", -0.0, 0.0, "3m", "--", "00:00"},
      {"half a minute", 30.0, 30.0, "3m", "280", "00:30"},
      {"the longest", kLongestSeconds, kLongestSeconds, "0m", "0", "277777:46:40"},
      // Words per minute past any integer are held at the largest.
      {"1e-300 seconds", 1e-300, 1e-300, "3m", "9223372036854775807", "00:00"},
  };
  for (const auto& r : rows) {
    // A fresh copy for each row, because check() changes the item it is given.
    auto item = spoken;
    item.recording_duration = r.stored;
    check(item);
    ASSERT_EQ(item.recording_duration.has_value(), r.taken.has_value()) << r.what;
    if (r.taken) {
      EXPECT_EQ(*item.recording_duration, *r.taken) << r.what;
      // Minus zero compares equal to zero, so the equality above would let a kept sign through.
      EXPECT_FALSE(std::signbit(*item.recording_duration)) << r.what;
    }
    const auto s = features::stats::StatsSnapshot::create({item}, {2025, 1, 4});
    EXPECT_EQ(s.time_saved, r.time_saved) << r.what;
    EXPECT_EQ(s.metrics[1].value, r.wpm) << r.what;

    models::TavrinSession session;
    session.id = "S";
    session.duration = r.stored;
    check(session);
    // Both sides are optionals, so a refused duration must be empty here, not zero; the zero
    // enters with value_or below, for display.
    EXPECT_EQ(session.duration, r.taken) << r.what;
    EXPECT_EQ(features::sessions::list_model::duration_text(session.duration.value_or(0)), r.session_duration)
        << r.what;
  }
}

TEST(StoredValues, ProcessingTimesAndUsesAsTheDetailAndHomeShowThem) {
  struct Time {
    std::optional<double> stored;
    const char* shown;
  };
  // The unit is chosen before rounding: 0.9996 s is under a second, so it is shown in milliseconds
  // and rounds up to 1000 ms rather than turning into 1.00 s.
  for (const auto& [stored, shown] : std::vector<Time>{{-1.0, "Not available"},
                                                       {1.5e83, "Not available"},
                                                       {-kInf, "Not available"},
                                                       {std::nan(""), "Not available"},
                                                       {0.0004, "0 ms"},
                                                       {0.9996, "1000 ms"},
                                                       {12.5, "12.50 s"},
                                                       {kLongestSeconds, "1000000000.00 s"}}) {
    models::Transcription record;
    record.processing_time = stored;
    record.recording_duration = stored;
    check(record);
    EXPECT_EQ(features::transcriptions::detail::metadata::processing_time(record.processing_time), shown)
        << *stored;
    // Both fields got the same stored value and must come out alike. A NaN left in place would
    // fail here, since NaN is unequal to itself.
    EXPECT_EQ(record.recording_duration, record.processing_time);
  }
  struct Uses {
    std::int64_t stored, taken;
  };
  // Negative counts become zero, and there is no upper limit: the largest integer passes
  // unchanged.
  for (const auto& [stored, taken] : std::vector<Uses>{
           {std::numeric_limits<std::int64_t>::min(), 0},
           {-7, 0},
           {0, 0},
           {3, 3},
           {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}}) {
    models::Prompt prompt;
    prompt.usage = stored;
    check(prompt);
    EXPECT_EQ(prompt.usage, taken) << stored;
  }
}

TEST(StoredValues, WholeFiguresHoldNaNAndTheEndsOfTheRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    double value;
    std::int64_t whole;
  };
  // 9223372036854775808.0 is 2^63, one more than the largest integer, and converting it directly
  // would be undefined. The double just below it, 2^63 - 1024, still fits and must come through
  // exact. The lower end, -2^63, is itself representable. Fractions are cut toward zero on both
  // sides, so -2.9 gives -2.
  for (const auto& [value, expected] : std::vector<Row>{{std::nan(""), 0},
                                                        {kInf, kMax},
                                                        {-kInf, kMin},
                                                        {1.5e83, kMax},
                                                        {9223372036854775808.0, kMax},
                                                        {9223372036854774784.0, 9223372036854774784},
                                                        {-9223372036854775808.0, kMin},
                                                        {-9.3e18, kMin},
                                                        {2.9, 2},
                                                        {-2.9, -2}})
    EXPECT_EQ(whole(value), expected) << value;
}

}  // namespace
}  // namespace tavrin::state::stored
