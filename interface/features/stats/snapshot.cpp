/*
 * Turns the transcription list into the figures, rankings and day series that the Stats page
 * draws. StatsSnapshot::create first narrows the list to completed items, working out the local
 * date and word count of each once, and the later steps read that narrowed list. One pass gathers
 * the totals, the active days and the week and month series; the app ranking and the 35-day
 * activity then make their own passes. The narrowed list points into the caller's list, which must
 * stay unchanged until create returns.
 */
#include "interface/features/stats/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/support/unicode.h"
#include "interface/app/stored_values.h"
#include "interface/features/kit/filters.h"
#include "interface/features/kit/stats/format.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/features/kit/stats/words.h"

namespace tavrin::features::stats {

namespace {

using tavrin_core::models::TranscriptionListItem;

// A completed transcription with its derived values. The pointer is borrowed from the list given
// to StatsSnapshot::create, so a Counted must not outlive that call.
struct Counted {
  const TranscriptionListItem* transcription;
  kit::CivilDate date;
  std::uint64_t words;
};

// Trimmed of characters with the Unicode White_Space property.
std::string_view trimmed(const tavrin_core::models::SharedText& s) {
  return s ? tavrin_core::support::unicode::trim(*s) : std::string_view{};
}

// Looks keys up by view, so a known application costs no allocation.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Sums words and transcriptions per application, then sorts and cuts to kTopApps. The cut comes
// last, since an application's total is not known until the whole list has been read.
std::vector<TopApp> rank_top_apps(const std::vector<Counted>& counted) {
  std::vector<TopApp> apps;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index;
  for (const auto& c : counted) {
    const auto bundle = trimmed(c.transcription->source_bundle_identifier);
    const auto path = trimmed(c.transcription->source_app_path);
    const auto name = trimmed(c.transcription->source_app_name);
    // The bundle identifier wins, then the path, then the name. Two items with the same bundle but
    // different names therefore share one row, and an item with none of the three is left out of
    // the ranking though it still counts in the totals.
    const std::string_view key = !bundle.empty() ? bundle : !path.empty() ? path : name;
    if (key.empty()) continue;
    if (auto at = index.find(key); at != index.end()) {
      apps[at->second].words += c.words;
      ++apps[at->second].count;
      continue;
    }
    // The map stores a position, not a pointer, because `apps` may reallocate as it grows. It must
    // be filled before the push_back, while apps.size() is still the new entry's position.
    index.emplace(std::string(key), apps.size());
    // The name and path shown come from the first item met for the key; later items add only words
    // and count.
    apps.push_back({name.empty() ? std::string("Unknown App") : std::string(name),
                    path.empty() ? std::nullopt : std::optional<std::string>(path), c.words, 1});
  }
  std::stable_sort(apps.begin(), apps.end(), [](const TopApp& a, const TopApp& b) {
    if (a.words != b.words) return a.words > b.words;
    return kit::filters::localized_order(a.name, b.name) < 0;
  });
  if (apps.size() > StatsSnapshot::kTopApps) apps.resize(StatsSnapshot::kTopApps);
  return apps;
}

std::vector<ActivityDay> activity_days(const std::vector<Counted>& counted, const kit::CivilDate& today) {
  // Today is one of the 35 days, so the window starts 34 days back.
  const kit::CivilDate first = today.adding_days(-(StatsSnapshot::kActivityDays - 1));
  std::unordered_map<kit::CivilDate, std::uint64_t> per_day;
  // Dates after today are dropped as well as those before the window.
  for (const auto& c : counted)
    if (!(c.date < first) && !(today < c.date)) per_day[c.date] += c.words;
  std::vector<ActivityDay> days;
  days.reserve(StatsSnapshot::kActivityDays);
  // Runs from offset 34 down to 0, which gives oldest first and a zero entry for a day without
  // words.
  for (int offset = StatsSnapshot::kActivityDays - 1; offset >= 0; --offset) {
    const kit::CivilDate date = today.adding_days(-offset);
    const auto found = per_day.find(date);
    days.push_back({date, found == per_day.end() ? 0 : found->second, offset == 0});
  }
  return days;
}

}  // namespace

// 7200 seconds give "2h" and 1500 give "25m". From one hour on the minutes are not shown.
std::string time_saved_text(double seconds) {
  const std::int64_t whole_hours = state::stored::whole(seconds / 3600);
  if (whole_hours >= 1) return fmt::format("{}h", whole_hours);
  return fmt::format("{}m", std::max<std::int64_t>(0, state::stored::whole(std::fmod(seconds, 3600) / 60)));
}

StatsSnapshot StatsSnapshot::create(const std::vector<TranscriptionListItem>& list,
                                    const kit::CivilDate& today) {
  std::vector<Counted> counted;
  counted.reserve(list.size());
  for (const auto& t : list)
    if (t.status == "completed") counted.push_back({&t, local_date(t.createdAt), word_count(t.message)});

  StatsSnapshot s;
  double saved = 0, wpm_words = 0, wpm_seconds = 0;
  std::unordered_set<std::int64_t> active;  // days since the epoch
  PointsBuilder week(TimeRange::Week, today), month(TimeRange::Month, today);
  for (const auto& c : counted) {
    s.total_words += c.words;
    const double words = static_cast<double>(c.words);
    const auto& duration = c.transcription->recording_duration;
    // Both estimates are in seconds, at 40 words a minute typed and 140 spoken when no duration is
    // stored. For 280 words without a duration that is 420 - 120 = 300 seconds saved. A recording
    // slower than typing adds 0 and does not reduce the sum.
    const double typing = words / 40 * 60;
    const double speaking = duration ? *duration : words / 140 * 60;
    const double term = std::max(0.0, typing - speaking);
    if (!std::isnan(term)) saved += term;
    // Words and seconds are added together under the same condition, so items without a positive
    // duration cannot raise the average. Longer recordings weigh more: 300 words in 120 seconds
    // and 30 in 60 give 330 / 180 * 60 = 110.
    if (duration && *duration > 0) wpm_words += words, wpm_seconds += *duration;
    active.insert(c.date.days_since_epoch());
    week.add(c.date, c.words);
    month.add(c.date, c.words);
  }
  s.transcription_count = counted.size();
  s.time_saved = time_saved_text(saved);
  const std::string wpm =
      wpm_seconds > 0 ? fmt::format("{}", state::stored::whole(std::round(wpm_words / wpm_seconds * 60)))
                      : std::string("--");
  // Words per transcription is an integer division, so 100 words over 3 items show 33; the zero
  // check avoids dividing by an empty list.
  s.metrics = {
      {s.time_saved, "Time Saved"},
      {wpm, "Average WPM"},
      {grouped(s.transcription_count), "Transcriptions"},
      {grouped(s.transcription_count == 0 ? 0 : s.total_words / s.transcription_count),
       "Words / Transcription"},
      {grouped(active.size()), "Active Days"},
  };
  s.top_apps = rank_top_apps(counted);
  s.activity = activity_days(counted, today);
  s.week = std::move(week).take();
  s.month = std::move(month).take();
  return s;
}

}  // namespace tavrin::features::stats
