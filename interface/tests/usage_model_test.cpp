// The dashboards' pure figures as tables: word counts, week and month points, the activity grid, the change
// key and its memo, the top prompts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/features/home/ranking.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/stats/activity_grid.h"
#include "interface/features/kit/stats/cached.h"
#include "interface/features/kit/stats/change_key.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/features/kit/stats/words.h"
#include "interface/tests/usage_fixture.h"

namespace tavrin::features::stats {
namespace {

using tavrin::testing::at;
using tavrin::testing::item;
using tavrin::testing::ScopedTimeZone;
using tavrin::testing::words;
using List = std::vector<tavrin_core::models::TranscriptionListItem>;

// Copies the labels out in point order, so one comparison checks the names, how many there are and
// that they run from the oldest to today.
std::vector<std::string> labels(const std::vector<WordCountPoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.emplace_back(p.label);
  return out;
}
// The same for the word counts. A point with no words stays in as 0, so a missing day shows up as
// a shorter vector.
std::vector<std::uint64_t> counts(const std::vector<WordCountPoint>& points) {
  std::vector<std::uint64_t> out;
  for (const auto& p : points) out.push_back(p.words);
  return out;
}

TEST(UsageWords, SplitOnUnicodeWhiteSpace) {
  // A run of white space parts words once, however long it is: "c\r\nd" holds two words, and
  // blanks at either end add none. The no-break, ideographic and em spaces part words like a plain
  // one, which makes four words in that row, while the bytes of an accented letter or an emoji do
  // not.
  const std::pair<const char*, std::uint64_t> rows[] = {
      {"", 0},
      {"   ", 0},
      {"one", 1},
      {" two  words ", 2},
      {"a\tb\nc\r\nd", 4},
      {"non\u00a0breaking\u3000ideographic\u2003em", 4},
      {"café über", 2},
      {"🙂 ok", 2},
  };
  for (auto [text, n] : rows) EXPECT_EQ(word_count(text), n) << text;
}

TEST(UsageFormat, GroupedAndDayLabels) {
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(999), "999");
  // The first value that takes a comma; 999 above is the last that takes none.
  EXPECT_EQ(grouped(1000), "1,000");
  EXPECT_EQ(grouped(1234567), "1,234,567");
  // The largest 64-bit unsigned value: twenty digits, so two stand before the first of six commas.
  EXPECT_EQ(grouped(18446744073709551615ull), "18,446,744,073,709,551,615");
  EXPECT_EQ(day_label({2024, 3, 4}, 1250), "Mar 4 · 1,250 words");
  // Only a count of exactly 1 takes the singular; 0 below goes back to "words".
  EXPECT_EQ(day_label({2024, 12, 25}, 1), "Dec 25 · 1 word");
  EXPECT_EQ(day_label({2024, 1, 1}, 0), "Jan 1 · 0 words");
}

TEST(UsageSummaryTable, WeekAndMonthPoints) {
  // The summary sorts instants into local dates, so the zone has to stay set for the whole test.
  // New York is at UTC-5 on these dates: 04:30 UTC on 3 January is 23:30 on the 2nd, and 05:00 UTC
  // is midnight, the start of the 3rd.
  ScopedTimeZone tz("America/New_York");
  const kit::CivilDate today{2025, 1, 2};  // a Thursday
  // The word counts all differ, so a wrong sum tells which item was let in or left out.
  const List list = {
      item("a", "2025-01-02 23:30:00-05:00", words(5)),           // today, late evening
      item("b", "2025-01-03 04:30:00+00:00", words(7)),           // still 2 January locally
      item("c", "2025-01-03 05:00:00+00:00", words(11)),          // tomorrow: totals, no point
      item("d", "2024-12-27 00:00:00-05:00", words(3)),           // first day of the week
      item("e", "2024-12-26 23:59:59-05:00", words(100)),         // the day before: out of the week
      item("f", "2024-12-31 12:00:00-05:00", words(2), "error"),  // not completed
      item("g", "2024-12-31 12:00:00-05:00", words(4), "processing"),
      item("h", "2024-02-01 09:00:00-05:00", words(13)),  // eleven months back: in the year
      item("i", "2024-01-31 09:00:00-05:00", words(17)),  // twelve months back: out
  };
  struct Row {
    TimeRange range;
    std::vector<std::string> labels;
    std::vector<std::uint64_t> points;
    std::uint64_t total, count, average;
  };
  // The week's points add up to 15 (3 on Friday, 5 + 7 today), but the total is 26 over four
  // items, as tomorrow's 11 words count without a point. In the year December gets 3 + 100 and
  // January 5 + 7 + 11; the "error" and "processing" items would have made December 109. Averages
  // drop the fraction: 26 / 4 is 6 and 139 / 6 is 23.
  const Row rows[] = {
      {TimeRange::Week,
       {"Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"},
       {3, 0, 0, 0, 0, 0, 12},
       3 + 5 + 7 + 11,
       4,
       26 / 4},
      {TimeRange::Month,
       {"Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Jan"},
       {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 103, 23},  // tomorrow falls in this month
       3 + 5 + 7 + 11 + 100 + 13,
       6,
       139 / 6},
  };
  for (const auto& r : rows) {
    const auto s = UsageSummary::create(list, r.range, today);
    EXPECT_EQ(labels(s.points), r.labels);
    EXPECT_EQ(counts(s.points), r.points);
    EXPECT_EQ(s.total_words, r.total);
    EXPECT_EQ(s.transcription_count, r.count);
    EXPECT_EQ(s.average_words, r.average);
  }
  // With no items the week still has its seven points, and the average is 0 where a plain division
  // would divide by zero.
  const auto empty = UsageSummary::create({}, TimeRange::Week, today);
  EXPECT_EQ(counts(empty.points), (std::vector<std::uint64_t>(7, 0)));
  EXPECT_EQ(empty.total_words + empty.transcription_count + empty.average_words, 0u);
}

// On 10 March 2024 New York goes from 02:00 to 03:00, so that date has only 23 hours. Going back
// 24 hours from midnight on the 11th would land at 23:00 on the 9th and skip the 10th, which is
// why days must be stepped as calendar dates.
TEST(UsageSummaryTable, WeekAcrossTheSpringChangeKeepsOneDayPerDate) {
  ScopedTimeZone tz("America/New_York");
  const kit::CivilDate today{2024, 3, 11};
  const List list = {
      item("before", "2024-03-10 01:59:00-05:00", words(2)),  // just before the change
      item("after", "2024-03-10 03:00:00-04:00", words(3)),   // an instant later, the same date
      item("late", "2024-03-10 23:59:00-04:00", words(4)),
      item("next", "2024-03-11 00:00:00-04:00", words(5)),
  };
  const auto s = UsageSummary::create(list, TimeRange::Week, today);
  EXPECT_EQ(labels(s.points), (std::vector<std::string>{"Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"}));
  // Sunday gathers 2 + 3 + 4 from both sides of the change; the item at midnight opens Monday with
  // 5.
  EXPECT_EQ(counts(s.points), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 9, 5}));
}

TEST(UsageGrid, ColumnsLevelsAndStatuses) {
  ScopedTimeZone tz("UTC");
  // Sunday: the last column holds today alone; Saturday: all seven.
  for (auto [today, cells] :
       {std::pair{kit::CivilDate{2024, 12, 29}, 1}, std::pair{kit::CivilDate{2025, 1, 4}, 7}}) {
    const auto grid = ActivityGrid::create({}, today, 0);
    // Fatal on a mismatch, since the lines below index into the first and last columns.
    ASSERT_EQ(grid.weeks.size(), 18u);
    int present = 0;
    for (const auto& d : grid.weeks.back()) present += d.has_value();
    EXPECT_EQ(present, cells);
    // Columns start on Sunday, so today sits at index `cells - 1` of the last one, and the cells
    // after it are empty.
    EXPECT_TRUE(grid.weeks.back()[cells - 1]->is_today);
    // The grid starts 17 whole weeks (119 days) before the Sunday of today's week. Both rows come
    // to 1 September 2024: 29 December less 119 days, and 4 January less 6 + 119.
    EXPECT_EQ(grid.weeks.front()[0]->date, today.adding_days(-(cells - 1) - 119));
    for (const auto& week : grid.weeks)
      for (const auto& d : week)
        if (d) {
          // With no words there is no busiest day to measure against, and each cell must still get
          // level 0.
          EXPECT_EQ(d->level, 0);
        }
    EXPECT_EQ(grid.summary(), "0 words in 18 weeks");
  }
  const kit::CivilDate today{2025, 1, 4};
  // Levels are shares of the busiest day shown, here 40 words. The failed item's 1000 and the 5000
  // from before the first column must not become that maximum, or the other days would all sink to
  // level 1.
  const List list = {
      item("max", "2025-01-03 10:00:00+00:00", words(40)),
      item("quarter", "2025-01-02 10:00:00+00:00", words(10)),
      item("over", "2025-01-01 10:00:00+00:00", words(11)),
      item("three-quarters-plus", "2024-12-31 10:00:00+00:00", words(31)),
      item("failed", "2024-12-30 10:00:00+00:00", words(1000), "error"),
      item("other", "2024-12-29 10:00:00+00:00", words(1), "processing"),
      item("future", "2025-01-05 10:00:00+00:00", words(2)),
      item("too-old", "2024-08-01 10:00:00+00:00", words(5000)),
  };
  const auto grid = ActivityGrid::create(list, today, 0);
  // Finds a date's cell and returns a copy. A date without a cell records a failure and gives an
  // empty day, so the checks that follow fail instead of reading through an empty optional.
  auto day = [&](kit::CivilDate d) {
    for (const auto& week : grid.weeks)
      for (const auto& cell : week)
        if (cell && cell->date == d) return *cell;
    ADD_FAILURE() << "no cell";
    return ActivityGridDay{};
  };
  EXPECT_EQ(day({2025, 1, 3}).level, 4);
  // 10 of 40 is exactly a quarter and stays at level 1; 11 on the next line is just over and gets
  // 2. 31 is past three quarters (30) and gets 4, like the maximum itself.
  EXPECT_EQ(day({2025, 1, 2}).level, 1);
  EXPECT_EQ(day({2025, 1, 1}).level, 2);
  EXPECT_EQ(day({2024, 12, 31}).level, 4);
  EXPECT_EQ(day({2024, 12, 30}).words, 0u);
  // The "processing" item counts here, unlike in the summary, where only completed ones do. One
  // word of 40 is enough for level 1.
  EXPECT_EQ(day({2024, 12, 29}).level, 1);
  EXPECT_EQ(day({2024, 12, 29}).label, "Dec 29 · 1 word");
  // The last 2 are from 5 January: a day after today has no cell, but its words are in the total.
  EXPECT_EQ(grid.total_words, 40u + 10 + 11 + 31 + 1 + 2);
  EXPECT_EQ(grid.summary(), "95 words in 18 weeks");
  // Any words at all lift a day off level 0, however small their share.
  EXPECT_EQ(activity_level(1, 10000), 1);
  EXPECT_EQ(activity_level(2500, 10000), 1);
  EXPECT_EQ(activity_level(7501, 10000), 4);
  EXPECT_EQ(ActivityGrid::create({item("one", "2025-01-04 09:00:00+00:00", "hi")}, today, 0).summary(),
            "1 word in 18 weeks");
}

TEST(UsageChangeKey, ChangesExactlyWithCountNewestAndDay) {
  ScopedTimeZone tz("UTC");
  const kit::CivilDate today{2025, 1, 4};
  // Without items there is no newest time, but the day is still part of the key.
  EXPECT_EQ(TranscriptionsChangeKey::create({}, today), (TranscriptionsChangeKey{0, std::nullopt, 0, today}));
  // The fraction .1239 is cut to 123 ms, not rounded to 124. Of two items with the same newest
  // time, the later in the list gives the message length.
  List list = {item("new", "2025-01-04 10:00:00.1239+00:00", "newest text"),
               item("old", "2025-01-03 10:00:00+00:00", "older"),
               item("tie", "2025-01-04 10:00:00.1239+00:00", "same time, later in the list")};
  const auto key = TranscriptionsChangeKey::create(list, today);
  EXPECT_EQ(key.count, 3u);
  EXPECT_EQ(key.newest_created_ms, kit::unix_millis_of(at("2025-01-04 10:00:00.123+00:00")));
  EXPECT_EQ(key.newest_message_len, std::string("same time, later in the list").size());
  struct Row {
    const char* what;
    std::function<void(List&)> change;
    bool changes;
    kit::CivilDate day;
  };
  // The key sees only the count, the newest time, the newest message's length and the day. So the
  // growing text has to be `l[2]`, which won the tie, and the added item is old and empty so that
  // only the count can differ.
  const Row rows[] = {
      {"older text edited", [](List& l) { l[1].message = "rewritten entirely"; }, false, today},
      {"status changed", [](List& l) { l[1].status = "error"; }, false, today},
      {"newest text grows", [](List& l) { l[2].message = l[2].message.str() + "!"; }, true, today},
      {"added", [](List& l) { l.push_back(item("x", "2020-01-01 00:00:00+00:00", "")); }, true, today},
      {"removed", [](List& l) { l.erase(l.begin() + 1); }, true, today},
      {"midnight", [](List&) {}, true, today.adding_days(1)},
  };
  for (const auto& r : rows) {
    // Each row starts from a fresh copy, so one change never hides another.
    List changed = list;
    r.change(changed);
    EXPECT_EQ(TranscriptionsChangeKey::create(changed, r.day) != key, r.changes) << r.what;
  }
}

TEST(UsageChangeKey, TheMemoWalksTheListAgainOnlyForANewGenerationListOrDay) {
  ScopedTimeZone tz("UTC");
  const kit::CivilDate today{2025, 1, 4};
  List list = {item("new", "2025-01-04 10:00:00+00:00", "newest"),
               item("old", "2025-01-03 10:00:00+00:00", "")};
  TranscriptionsChangeKeyMemo memo;
  EXPECT_EQ(memo.get(list, 1, today), TranscriptionsChangeKey::create(list, today));
  // A change in place under the same generation is not walked for.
  list[0].message = "newest, edited";
  // Still the old length, which proves the list was not walked. Whoever changes a list in place
  // must therefore pass a new generation.
  EXPECT_EQ(memo.get(list, 1, today).newest_message_len, std::string("newest").size());
  struct Row {
    const char* what;
    std::uint64_t generation;
    kit::CivilDate day;
  };
  // The first row changes only the generation, the second only the day. The message is edited
  // before each call, so a stale key would show.
  for (const Row& r : {Row{"reloaded", 2, today}, Row{"next day", 2, today.adding_days(1)}}) {
    list[0].message = list[0].message.str() + "!";
    EXPECT_EQ(memo.get(list, r.generation, r.day), TranscriptionsChangeKey::create(list, r.day)) << r.what;
  }
  List other = list;
  other.pop_back();
  // Generation and day are those of the last call, so the list alone must bring the new count.
  EXPECT_EQ(memo.get(other, 2, today.adding_days(1)).count, 1u) << "another list";
}

TEST(UsageCache, ComputesOncePerKeyAndKeepsOldValuesAlive) {
  Cached<int, std::string> memo;
  int computed = 0;
  // Makes a function that returns `v` and counts its runs, so `computed` tells how often the cache
  // really called it.
  auto compute = [&](std::string v) {
    return [&computed, v] {
      ++computed;
      return v;
    };
  };
  auto first = memo.get(1, compute("one"));
  auto again = memo.get(1, compute("other"));
  EXPECT_EQ(computed, 1);
  // The same object, not an equal copy: the second function was never run.
  EXPECT_EQ(first.get(), again.get());
  auto second = memo.get(2, compute("two"));
  EXPECT_EQ(computed, 2);
  // The entry for key 2 has replaced this one, yet the value lives on as long as `first` holds it.
  EXPECT_EQ(*first, "one");  // still held by its renderer
  EXPECT_EQ(*second, "two");
  memo.get(1, compute("one again"));
  EXPECT_EQ(computed, 3);  // a single entry: switching back recomputes
}

TEST(UsageRanking, TopPrompts) {
  auto prompt = [](std::string name, std::int64_t usage) {
    tavrin_core::models::Prompt p;
    p.id = name;
    p.name = name;
    p.usage = usage;
    return p;
  };
  auto names = [](const std::vector<tavrin_core::models::Prompt>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.name);
    return out;
  };
  EXPECT_TRUE(home::top_prompts({}).empty());
  // Most used first, and a prompt never used is still listed.
  EXPECT_EQ(names(home::top_prompts({prompt("a", 0), prompt("b", 2), prompt("c", 1)})),
            (std::vector<std::string>{"b", "c", "a"}));
  // Equal usage falls back to the name.
  EXPECT_EQ(names(home::top_prompts({prompt("beta", 3), prompt("Alpha", 3)})),
            (std::vector<std::string>{"Alpha", "beta"}));
  // Six go in and five come out. The four unused ones are ordered by name, so "f" comes last and
  // is dropped.
  EXPECT_EQ(names(home::top_prompts({prompt("f", 0), prompt("e", 1), prompt("d", 0), prompt("ABC", 0),
                                     prompt("abc", 0), prompt("z", 9)})),
            (std::vector<std::string>{"z", "e", "ABC", "abc", "d"}));
}

}  // namespace
}  // namespace tavrin::features::stats
