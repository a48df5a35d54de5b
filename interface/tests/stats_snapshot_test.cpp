// The all-time figures of the Stats page as tables on small lists.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interface/features/stats/snapshot.h"
#include "interface/tests/usage_fixture.h"

namespace tavrin::features::stats {
namespace {

using tavrin::testing::item;
using tavrin::testing::ScopedTimeZone;
using tavrin::testing::words;
using Item = tavrin_core::models::TranscriptionListItem;

// Keeps the order of the strip, which the tests index by position: 1 is the average words per
// minute, 2 the transcriptions, 3 the words for each, 4 the active days.
std::vector<std::string> metric_values(const StatsSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& m : s.metrics) out.push_back(m.value);
  return out;
}

// Takes the item by value, so one base item can serve several rows with different durations.
Item with_duration(Item t, std::optional<double> d) {
  t.recording_duration = d;
  return t;
}

Item from_app(Item t, std::optional<std::string> bundle, std::optional<std::string> path,
              std::optional<std::string> name) {
  t.source_bundle_identifier = std::move(bundle);
  t.source_app_path = std::move(path);
  t.source_app_name = std::move(name);
  return t;
}

// The day is passed in, not read from the clock, so the expected dates hold whenever the tests
// run.
const kit::CivilDate kToday{2025, 1, 4};

// A failed item of 50 words must leave the same figures as no items at all. The average shows "--"
// because there is no speaking time to divide by, while the other figures show a plain zero.
TEST(StatsSnapshotTable, EmptyAndFailedOnly) {
  ScopedTimeZone tz("UTC");
  for (const auto& list :
       {std::vector<Item>{}, std::vector<Item>{item("f", "2025-01-04 09:00:00+00:00", words(50), "error")}}) {
    const auto s = StatsSnapshot::create(list, kToday);
    EXPECT_EQ(s.time_saved, "0m");
    EXPECT_EQ(metric_values(s), (std::vector<std::string>{"0m", "--", "0", "0", "0"}));
    std::vector<std::string_view> metric_labels;
    for (const auto& m : s.metrics) metric_labels.push_back(m.label);
    EXPECT_EQ(metric_labels, (std::vector<std::string_view>{"Time Saved", "Average WPM", "Transcriptions",
                                                            "Words / Transcription", "Active Days"}));
    EXPECT_TRUE(s.top_apps.empty());
    ASSERT_EQ(s.activity.size(), 35u);
    // The strip counts today as one of its 35 days, so it starts 34 days back, on 1 December 2024.
    EXPECT_EQ(s.activity.front().date, kToday.adding_days(-34));
    EXPECT_TRUE(s.activity.back().is_today);
    for (const auto& d : s.activity) EXPECT_EQ(d.words, 0u);
    EXPECT_EQ(s.week.size(), 7u);
    EXPECT_EQ(s.month.size(), 12u);
    // Both counts are unsigned, so neither can cancel the other out in the sum.
    EXPECT_EQ(s.transcription_count + s.total_words, 0u);
  }
}

TEST(StatsSnapshotTable, TimeSavedAndWordsPerMinute) {
  ScopedTimeZone tz("UTC");
  const auto forty = item("t", "2025-01-04 09:00:00+00:00", words(40));
  struct Row {
    const char* what;
    std::vector<Item> list;
    std::string time_saved, wpm;
  };
  // One item saves 60 - 17.14 = 42.86 s, which shows as 0m; 120 of them save about 5143 s, which
  // shows as 1h. The seconds must be summed before rounding, or the total would stay at zero.
  std::vector<Item> many(120, forty);
  // Typing is reckoned at 40 words a minute. Sixty words spoken in 30 s save 90 - 30 = 60 s at a
  // rate of 120; one word in 24 s is 2.5 a minute and shows as 3. A recording longer than the
  // typing ends at 0m, never below.
  std::vector<Row> rows = {
      // 60 s of typing less 17.14 s of speaking at 140 words a minute.
      {"forty words, no duration", {forty}, "0m", "--"},
      {"120 of them", many, "1h", "--"},
      {"a duration of 0 saves all the typing", {with_duration(forty, 0.0)}, "1m", "--"},
      {"30 s for 60 words",
       {with_duration(item("t", "2025-01-04 09:00:00+00:00", words(60)), 30.0)},
       "1m",
       "120"},
      {"a slow speaker saves nothing", {with_duration(forty, 600.0)}, "0m", "4"},
      {"halves round away from zero",
       {with_duration(item("t", "2025-01-04 09:00:00+00:00", words(1)), 24.0)},
       "0m",
       "3"},
      {"a duration that is not a number adds nothing",
       {with_duration(forty, std::nan("")), with_duration(forty, 0.0)},
       "1m",
       "--"},
  };
  for (const auto& r : rows) {
    const auto s = StatsSnapshot::create(r.list, kToday);
    EXPECT_EQ(s.time_saved, r.time_saved) << r.what;
    EXPECT_EQ(s.metrics[1].value, r.wpm) << r.what;
  }
  // Only the largest whole unit is shown: 1 h 59 min 59 s is "1h". A huge value stops at the
  // signed 64-bit maximum.
  EXPECT_EQ(time_saved_text(7199), "1h");
  EXPECT_EQ(time_saved_text(3599), "59m");
  EXPECT_EQ(time_saved_text(1e30), "9223372036854775807h");
}

TEST(StatsSnapshotTable, CountsDaysAndPoints) {
  ScopedTimeZone tz("Asia/Tokyo");
  const std::vector<Item> list = {
      item("a", "2025-01-03 15:00:00+00:00", words(10)),  // 4 January in Tokyo: today
      item("b", "2025-01-03 14:59:59+00:00", words(20)),  // 3 January
      item("c", "2025-01-03 01:00:00+00:00", words(30)),
      item("d", "2024-11-30 14:00:00+00:00", words(1000)),  // 30 November: 35 days back, out of the strip
      item("e", "2025-01-04 10:00:00+00:00", words(7), "processing"),
      item("f", "2025-01-05 10:00:00+00:00", words(4)),  // tomorrow in Tokyo
  };
  const auto s = StatsSnapshot::create(list, kToday);
  // The item still processing is left out of the count and the words.
  EXPECT_EQ(s.transcription_count, 5u);
  EXPECT_EQ(s.total_words, 1064u);
  EXPECT_EQ(metric_values(s)[2], "5");
  // 1064 words over 5 items are 212.8, and the fraction is dropped, unlike the average rate, which
  // rounds.
  EXPECT_EQ(metric_values(s)[3], "212");
  // Five items fall on four Tokyo dates, as b and c share 3 January. Tomorrow's item counts as a
  // day here.
  EXPECT_EQ(metric_values(s)[4], "4");
  EXPECT_EQ(s.activity.back().words, 10u);
  // Index 33 is yesterday: 20 + 30 words.
  EXPECT_EQ(s.activity[33].words, 50u);
  std::uint64_t strip = 0;
  for (const auto& d : s.activity) strip += d.words;
  // Today's 10 and yesterday's 50; the strip takes neither the 1000 from November nor tomorrow's
  // 4.
  EXPECT_EQ(strip, 60u);
  EXPECT_EQ(s.week.back().words, 10u);
  EXPECT_EQ(s.month.back().words, 64u);  // tomorrow is in this month
  // The twelve months end with the current one at index 11, so index 10 is December.
  EXPECT_EQ(s.month[10].words, 0u);
  EXPECT_EQ(s.month[9].words, 1000u);  // November
}

TEST(StatsSnapshotTable, TopApps) {
  ScopedTimeZone tz("UTC");
  const auto t = [](const char* id, std::size_t n) {
    return item(id, "2025-01-04 09:00:00+00:00", words(n));
  };
  // An app is grouped by its identifier, else its path, else its name, each trimmed first and
  // passed over when blank. An item with all three blank joins no group.
  std::vector<Item> list = {
      from_app(t("1", 5), " org.ex.editor ", "/apps/editor.desktop", "Editor"),
      from_app(t("2", 7), "org.ex.editor", std::nullopt,
               "Old Editor Name"),                             // same key, named after the first
      from_app(t("3", 9), "  ", "/apps/term.desktop", "   "),  // path key, blank name
      from_app(t("3b", 1), "\u2028", "\u00A0/apps/term.desktop\u205F", "\u00A0"),  // the same, trimmed
      from_app(t("4", 3), std::nullopt, std::nullopt, "Notes"),
      from_app(t("5", 2), std::nullopt, std::nullopt, "  "),  // nothing: skipped
      // Other Unicode white space (no-break, em and ideographic spaces) is blank too.
      from_app(t("5b", 2), "\u00A0", "\u2003", "\u3000\u00A0"),
      from_app(t("6", 8), "Notes", std::nullopt, "Notes Too"),  // key text equal to a name key
      from_app(item("7", "2025-01-04 09:00:00+00:00", words(50), "error"), "org.bad", std::nullopt, "Bad"),
  };
  const auto s = StatsSnapshot::create(list, kToday);
  ASSERT_EQ(s.top_apps.size(), 3u);
  // Words and items add up over the group: 5 + 7 = 12 from two items. The order is by words, most
  // first.
  EXPECT_EQ(s.top_apps[0], (TopApp{"Editor", "/apps/editor.desktop", 12, 2}));
  // Keys of different kinds share one space, so the name "Notes" and the identifier "Notes" merge:
  // 3 + 8 = 11.
  EXPECT_EQ(s.top_apps[1], (TopApp{"Notes", std::nullopt, 11, 2}));
  EXPECT_EQ(s.top_apps[2], (TopApp{"Unknown App", "/apps/term.desktop", 10, 2}));

  // Six apps with equal words: the five first by name remain.
  std::vector<Item> six;
  // The mixed case matters: by plain byte order "Echo" would come before "bravo". Ignoring case,
  // "foxtrot" is last and drops out.
  for (const char* name : {"delta", "Alpha", "foxtrot", "charlie", "Echo", "bravo"})
    six.push_back(from_app(t(name, 4), std::nullopt, std::nullopt, name));
  std::vector<std::string> names;
  // The loop binds to a member of the temporary snapshot, which keeps the whole snapshot alive
  // until the loop ends.
  for (const auto& app : StatsSnapshot::create(six, kToday).top_apps) names.push_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta", "Echo"}));
}

}  // namespace
}  // namespace tavrin::features::stats
