/*
 * Turns stored sessions and transcriptions into what the Sessions page shows, as plain functions
 * that keep no state between calls. Stored sessions are first reduced to one per id,
 * transcriptions are indexed by upper-cased session id, and the presentation is then built by
 * filtering and sorting against that index; sections and the summary work on the visible result.
 * Filter options and chips close the loop by editing the query, after which the presentation has
 * to be built again. Results hold pointers into the caller's sessions and transcriptions, which
 * must outlive them and stay in place.
 */
#include "interface/features/sessions/list_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/support/unicode.h"
#include "interface/app/stored_values.h"
#include "interface/features/kit/date_format.h"

namespace tavrin::features::sessions::list_model {

namespace unicode = tavrin_core::support::unicode;
namespace date_format = kit::date_format;
using kit::unix_seconds_of;
using kit::filters::localized_order;
using kit::filters::LoweredQuery;

// The text is more than display: filter_chips orders the status chips by it, so rewording a label
// can reorder them.
const char* label(StatusFilter status) {
  switch (status) {
    case StatusFilter::InProgress: return "In progress";
    case StatusFilter::Completed: return "Completed";
  }
  return "";
}

const char* label(SortOption sort) {
  switch (sort) {
    case SortOption::RecentlyUpdated: return "Recently updated";
    case SortOption::OldestUpdated: return "Oldest updated";
    case SortOption::Title: return "Title";
    case SortOption::Duration: return "Duration";
    case SortOption::Transcriptions: return "Transcriptions";
  }
  return "";
}

const char* title(FilterSection section) {
  switch (section) {
    case FilterSection::Date: return "Date";
    case FilterSection::Status: return "Status";
    case FilterSection::Prompt: return "Prompt";
    case FilterSection::App: return "App";
  }
  return "";
}

// Leaves the query in the state for which active_filter_count returns 0 and filter_chips returns
// no chips.
void SessionListQuery::clear_filters() {
  date_filter = DateFilter::AnyTime;
  statuses.clear();
  prompts.clear();
  source_apps.clear();
}

// The inverse of filter_chips: each chip's id carries the value to take out of its set, while the
// date chip needs none because only one date filter can be set. Removing a value that is no longer
// in the set does nothing.
void SessionListQuery::remove_chip(const FilterChipId& id) {
  std::visit(
      [&](const auto& chip) {
        using C = std::decay_t<decltype(chip)>;
        // The last branch takes whatever is not Date, Status or Prompt, which today is App alone.
        // A new chip type needs its own branch before it.
        if constexpr (std::is_same_v<C, chip_id::Date>)
          date_filter = DateFilter::AnyTime;
        else if constexpr (std::is_same_v<C, chip_id::Status>)
          statuses.erase(chip.value);
        else if constexpr (std::is_same_v<C, chip_id::Prompt>)
          prompts.erase(chip.value);
        else
          source_apps.erase(chip.name);
      },
      id);
}

// The date filter is a single choice and counts as 0 or 1; the other sections count each chosen
// value.
std::size_t active_count(FilterSection section, const SessionListQuery& q) {
  switch (section) {
    case FilterSection::Date: return q.date_filter != DateFilter::AnyTime ? 1 : 0;
    case FilterSection::Status: return q.statuses.size();
    case FilterSection::Prompt: return q.prompts.size();
    case FilterSection::App: return q.source_apps.size();
  }
  return 0;
}

std::size_t active_filter_count(const SessionListQuery& q) {
  std::size_t n = 0;
  // Sums over kFilterSections, so a section missing from that array would not be counted. With
  // Today and both statuses chosen the result is 1 + 2 = 3.
  for (auto s : kFilterSections) n += active_count(s, q);
  return n;
}

// Bytes outside a..z, including those of multi-byte UTF-8 characters, stay as they are and the
// length never changes. session_transcriptions relies on that when it compares sizes first.
std::string upper_ascii(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// The trimmed source application name, when it is not blank.
std::optional<std::string_view> app_name_of(const Item& item) {
  if (!item.source_app_name) return std::nullopt;
  auto t = unicode::trim(*item.source_app_name);
  if (t.empty()) return std::nullopt;
  return t;
}

// The calendar day in local time, so an update shortly before midnight and one shortly after fall
// on different dates.
CivilDate local_date(tavrin_core::support::UtcTime t) {
  return LocalTime::from_unix(unix_seconds_of(t)).date;
}

double not_negative(double v) { return v < 0 ? 0 : v; }

// The operands are swapped on purpose: the session with the greater updatedAt compares as less and
// so sorts first.
std::weak_ordering latest_first(const Session& a, const Session& b) { return b.updatedAt <=> a.updatedAt; }

}  // namespace

// The result points into `stored`, and the index's keys view the ids there, so `stored` must not
// change while the result is in use.
std::vector<const Session*> sessions_by_most_recent_update(std::span<const Session> stored) {
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<const Session*> kept;
  kept.reserve(stored.size());
  for (const Session& s : stored) {
    // try_emplace records the slot the id would take and leaves an existing entry alone. A later
    // duplicate replaces the pointer in that slot, so the slot number stays valid. Ids compare
    // exactly here: "ab" and "AB" remain two sessions.
    auto [it, added] = index.try_emplace(s.id, kept.size());
    if (added)
      kept.push_back(&s);
    else if (s.updatedAt >= kept[it->second]->updatedAt)
      kept[it->second] = &s;
  }
  // Stable, so sessions with equal update times keep the order in which their ids first appeared.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Session* a, const Session* b) { return a->updatedAt > b->updatedAt; });
  return kept;
}

CountsBySession transcription_counts_by_session(std::span<const Item> transcriptions) {
  CountsBySession counts;
  for (const Item& t : transcriptions)
    if (t.session_id && t.use_for_session_summary) ++counts[upper_ascii(*t.session_id)];
  return counts;
}

// Walks all transcriptions on each call; the method of the same name on TranscriptionsBySession
// answers from sums built beforehand. A stored duration decides even when it is 0 or negative: -5
// gives 0, not the sum.
double displayed_duration(const Session& session, std::span<const Item> transcriptions) {
  if (session.duration) return not_negative(*session.duration);
  const std::string key = upper_ascii(session.id);
  double sum = 0;
  for (const Item& t : transcriptions)
    if (t.session_id && t.use_for_session_summary && upper_ascii(*t.session_id) == key)
      sum += not_negative(t.recording_duration.value_or(0));
  return sum;
}

// Transcriptions without a session are left out altogether, so their prompts and applications add
// nothing to the filter options either. The groups point into `transcriptions`, which must outlive
// the index.
TranscriptionsBySession TranscriptionsBySession::build(std::span<const Item> transcriptions) {
  TranscriptionsBySession index;
  transcriptions::list_model::OptionCollector options;
  for (const Item& t : transcriptions) {
    if (!t.session_id) continue;
    std::string key = upper_ascii(*t.session_id);
    // Only the count and the summed duration depend on this flag. An unflagged transcription still
    // joins the group, so it can match a search or a filter without being counted.
    if (t.use_for_session_summary) {
      ++index.counts[key];
      index.summed_durations[key] += not_negative(t.recording_duration.value_or(0));
    }
    // The key is moved away here, so this has to come after the uses in counts and
    // summed_durations.
    index.groups[std::move(key)].push_back(&t);
    options.add(t);
  }
  index.prompt_options = options.prompt_options();
  index.app_options = options.source_app_options();
  return index;
}

// The span views the vector inside `groups` and is valid only while the index lives and that group
// is unchanged. A session with no transcriptions gets an empty span.
std::span<const Item* const> TranscriptionsBySession::of(const Session& session) const {
  auto it = groups.find(upper_ascii(session.id));
  if (it == groups.end()) return {};
  return it->second;
}

std::size_t TranscriptionsBySession::count_of(const Session& session) const {
  auto it = counts.find(upper_ascii(session.id));
  return it == counts.end() ? 0 : it->second;
}

double TranscriptionsBySession::displayed_duration(const Session& session) const {
  if (session.duration) return not_negative(*session.duration);
  auto it = summed_durations.find(upper_ascii(session.id));
  return it == summed_durations.end() ? 0 : it->second;
}

// Sums all transcriptions once and then looks up each session, instead of walking them again per
// session. Each given session gets an entry under its upper-cased id, 0 when it has neither a
// stored duration nor summarised transcriptions.
DurationsBySession displayed_durations_by_session(std::span<const Session* const> sessions,
                                                  std::span<const Item> transcriptions) {
  std::unordered_map<std::string, double> sums;
  for (const Item& t : transcriptions)
    if (t.session_id && t.use_for_session_summary)
      sums[upper_ascii(*t.session_id)] += not_negative(t.recording_duration.value_or(0));
  DurationsBySession out;
  for (const Session* s : sessions) {
    std::string key = upper_ascii(s->id);
    double shown = 0;
    if (s->duration) {
      shown = not_negative(*s->duration);
    } else if (auto it = sums.find(key); it != sums.end()) {
      shown = it->second;
    }
    out[std::move(key)] = shown;
  }
  return out;
}

// Less means that `a` is listed before `b`. Two sessions that tie on the chosen key and on
// updatedAt are equivalent, and the stable sort in the presentation then keeps their incoming
// order.
std::weak_ordering sort_order(const Session& a, const Session& b, SortOption sort,
                              const CountsBySession& counts) {
  switch (sort) {
    case SortOption::RecentlyUpdated: return latest_first(a, b);
    case SortOption::OldestUpdated: return a.updatedAt <=> b.updatedAt;
    case SortOption::Title:
      if (auto o = localized_order(a.title, b.title); o != 0) return o;
      return latest_first(a, b);
    // Compares stored durations only, with a missing one taken as 0; the summed recording
    // durations play no part in this order.
    case SortOption::Duration: {
      // Longer first; equal durations and those that do not compare (NaN) by the base order.
      const auto o = b.duration.value_or(0) <=> a.duration.value_or(0);
      if (o == std::partial_ordering::less) return std::weak_ordering::less;
      if (o == std::partial_ordering::greater) return std::weak_ordering::greater;
      return latest_first(a, b);
    }
    case SortOption::Transcriptions: {
      // Counts are keyed by upper-cased id, and a session without an entry counts as 0. The call
      // below puts `b` on the left so that more comes first: with 5 for `a` and 2 for `b`, 2 <=> 5
      // is less and `a` leads.
      auto count = [&](const Session& s) {
        auto it = counts.find(upper_ascii(s.id));
        return it == counts.end() ? std::size_t{0} : it->second;
      };
      if (auto o = count(b) <=> count(a); o != 0) return o;
      return latest_first(a, b);
    }
  }
  return std::weak_ordering::equivalent;
}

// Chips come in a fixed order of sections, date, status, prompt, app, and are sorted by displayed
// text or display order within each, so the order of choosing does not show.
std::vector<FilterChip<FilterChipId>> filter_chips(const SessionListQuery& q) {
  std::vector<FilterChip<FilterChipId>> chips;
  if (q.date_filter != DateFilter::AnyTime)
    chips.push_back({kit::filters::label(q.date_filter), chip_id::Date{}, title(FilterSection::Date)});
  std::vector<StatusFilter> statuses(q.statuses.begin(), q.statuses.end());
  std::sort(statuses.begin(), statuses.end(), [](StatusFilter a, StatusFilter b) {
    // The string_view wrapping makes this compare text; bare const char* values would compare
    // addresses. "Completed" therefore precedes "In progress", the reverse of the enum order.
    return std::string_view(label(a)) < std::string_view(label(b));
  });
  for (auto s : statuses) chips.push_back({label(s), chip_id::Status{s}, title(FilterSection::Status)});
  std::vector<PromptFilterValue> prompts(q.prompts.begin(), q.prompts.end());
  std::stable_sort(prompts.begin(), prompts.end(),
                   [](const auto& a, const auto& b) { return PromptFilterValue::display_order(a, b) < 0; });
  for (auto& p : prompts) chips.push_back({p.label(), chip_id::Prompt{p}, title(FilterSection::Prompt)});
  std::vector<std::string> apps(q.source_apps.begin(), q.source_apps.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return localized_order(a, b) < 0; });
  for (auto& a : apps) chips.push_back({a, chip_id::App{a}, title(FilterSection::App)});
  return chips;
}

namespace {

bool passes_date(DateFilter filter, const CivilDate& d, const CivilDate& today) {
  switch (filter) {
    case DateFilter::AnyTime: return true;
    case DateFilter::Today: return d == today;
    // Seven and thirty calendar dates, today included.
    case DateFilter::Last7Days: return d >= today.adding_days(-6);
    case DateFilter::Last30Days: return d >= today.adding_days(-29);
  }
  return true;
}

// The search and the sections must all pass, while within a section one matching value is enough.
// Cheaper checks on the session itself stand beside scans of its group; the order affects only the
// work done, not the result.
bool passes(const Session& s, std::span<const Item* const> group, const SessionListQuery& q,
            const LoweredQuery& search, const CivilDate& today) {
  // An empty search lets everything through. Otherwise a hit in the title or in any one
  // transcription of the group is enough.
  if (!search.empty() && !search.found_in(s.title) &&
      std::none_of(group.begin(), group.end(),
                   [&](const Item* t) { return transcriptions::list_model::matches_search(*t, search); }))
    return false;
  if (q.date_filter != DateFilter::AnyTime && !passes_date(q.date_filter, local_date(s.updatedAt), today))
    return false;
  if (!q.statuses.empty()) {
    // Status is derived rather than stored: a session counts as completed once it has an end time.
    const auto status = s.endedAt ? StatusFilter::Completed : StatusFilter::InProgress;
    if (!q.statuses.contains(status)) return false;
  }
  // A session with no transcriptions fails here, since none_of is true for an empty group. The
  // prompt and app filters are tested separately, so two different transcriptions may satisfy one
  // each.
  if (!q.prompts.empty() && std::none_of(group.begin(), group.end(), [&](const Item* t) {
        return q.prompts.contains(PromptFilterValue::of(*t));
      }))
    return false;
  if (!q.source_apps.empty() && std::none_of(group.begin(), group.end(), [&](const Item* t) {
        // The name is compared trimmed, and a blank or missing one never matches, whatever the set
        // holds.
        auto name = app_name_of(*t);
        return name && q.source_apps.contains(std::string(*name));
      }))
    return false;
  return true;
}

}  // namespace

// Prepares the search text anew on each call. For a whole list,
// SessionListFilterPresentation::build prepares it once and reuses it for every session.
bool matches_query(const Session& session, std::span<const Item* const> group, const SessionListQuery& query,
                   const CivilDate& today) {
  return passes(session, group, query, LoweredQuery(unicode::trim(query.search_text)), today);
}

SessionListFilterPresentation SessionListFilterPresentation::build(std::span<const Session* const> sessions,
                                                                   const TranscriptionsBySession& index,
                                                                   const SessionListQuery& q,
                                                                   const CivilDate& today) {
  SessionListFilterPresentation p;
  // Trimming makes a search of blanks alone count as no search.
  const LoweredQuery search(unicode::trim(q.search_text));
  p.sessions.reserve(sessions.size());
  for (const Session* s : sessions)
    if (passes(*s, index.of(*s), q, search, today)) p.sessions.push_back(s);
  // Input from sessions_by_most_recent_update is already in the base order and filtering keeps it,
  // so the default sort usually costs one check. Sessions with equal times pass that check, and
  // the stable sort would not move them either.
  if (q.sort != SortOption::RecentlyUpdated ||
      !std::is_sorted(p.sessions.begin(), p.sessions.end(),
                      [](const Session* a, const Session* b) { return a->updatedAt > b->updatedAt; }))
    std::stable_sort(p.sessions.begin(), p.sessions.end(), [&](const Session* a, const Session* b) {
      return sort_order(*a, *b, q.sort, index.counts) < 0;
    });
  // Options and counts come from the whole index, not from the visible sessions, so choosing one
  // filter does not make the other options disappear.
  p.prompt_options = index.prompt_options;
  p.app_options = index.app_options;
  p.chips = filter_chips(q);
  p.transcription_counts = index.counts;
  p.total_count = sessions.size();
  return p;
}

// Builds a temporary index for this one call. That is sound because the presentation copies the
// options and counts out of it, and its session pointers come from `sessions`.
SessionListFilterPresentation SessionListFilterPresentation::build(std::span<const Session* const> sessions,
                                                                   std::span<const Item> transcriptions,
                                                                   const SessionListQuery& q,
                                                                   const CivilDate& today) {
  return build(sessions, TranscriptionsBySession::build(transcriptions), q, today);
}

// `selected` reflects `q` at the time of the call, whereas `apply` edits whichever query it is
// later given. The callbacks capture their value by copy, so they do not depend on `p` or `q`
// staying alive.
std::vector<FilterOption> filter_options(FilterSection section, const SessionListQuery& q,
                                         const SessionListFilterPresentation& p) {
  std::vector<FilterOption> out;
  switch (section) {
    case FilterSection::Date:
      // Dates replace one another: applying the option already selected changes nothing, unlike
      // the toggles in the other sections.
      for (auto d : kit::filters::kDateFilters)
        out.push_back({kit::filters::label(d), q.date_filter == d,
                       [d](SessionListQuery& query) { query.date_filter = d; }});
      break;
    case FilterSection::Status:
      for (auto s : kStatusFilters)
        out.push_back({label(s), q.statuses.contains(s), [s](SessionListQuery& query) {
                         // A toggle: erase returns the number of elements removed, so 0 means that
                         // the value was absent and has to be inserted.
                         if (!query.statuses.erase(s)) query.statuses.insert(s);
                       }});
      break;
    case FilterSection::Prompt:
      for (const auto& v : p.prompt_options)
        out.push_back({v.label(), q.prompts.contains(v), [v](SessionListQuery& query) {
                         if (!query.prompts.erase(v)) query.prompts.insert(v);
                       }});
      break;
    case FilterSection::App:
      for (const auto& name : p.app_options)
        out.push_back({name, q.source_apps.contains(name), [name](SessionListQuery& query) {
                         if (!query.source_apps.erase(name)) query.source_apps.insert(name);
                       }});
      break;
  }
  return out;
}

std::string section_title(const CivilDate& date, const CivilDate& today) {
  if (date == today) return "Today";
  if (date == today.adding_days(-1)) return "Yesterday";
  return fmt::format("{} {}, {}", date_format::short_month_name(date.month), date.day, date.year);
}

// Expects sessions that are already filtered. For the three orders that are not by update it keeps
// the given order and returns one section even when nothing is visible; for the update orders an
// empty list gives no sections.
std::vector<SessionListSection> sections(std::span<const Session* const> visible, SortOption sort,
                                         const LocalTime& now) {
  std::vector<SessionListSection> out;
  if (sort == SortOption::Title || sort == SortOption::Duration || sort == SortOption::Transcriptions) {
    out.push_back({"All Dictation Sessions", {visible.begin(), visible.end()}});
    return out;
  }
  // The map keeps dates ascending, which suits OldestUpdated as it stands; RecentlyUpdated
  // reverses the finished sections below. Only the sections are reversed, because each group has
  // already been sorted in its own direction.
  std::map<CivilDate, std::vector<const Session*>> by_date;
  kit::LocalDates dates;
  for (const Session* s : visible) by_date[dates.date_of(unix_seconds_of(s->updatedAt))].push_back(s);
  const bool recent = sort == SortOption::RecentlyUpdated;
  for (auto& [date, group] : by_date) {
    std::stable_sort(group.begin(), group.end(), [recent](const Session* a, const Session* b) {
      return recent ? a->updatedAt > b->updatedAt : a->updatedAt < b->updatedAt;
    });
    out.push_back({section_title(date, now.date), std::move(group)});
  }
  if (recent) std::reverse(out.begin(), out.end());
  return out;
}

// Rounding comes before the split into units, so 59.5 gives "01:00" and never a seconds field of
// 60. For 3909 the parts are 3909 / 3600 = 1, 309 / 60 = 5 and 3909 % 60 = 9, hence "1:05:09".
// Hours are not padded and have no upper limit.
std::string duration_text(double seconds) {
  const std::int64_t s = std::max<std::int64_t>(0, state::stored::whole(std::round(seconds)));
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
  return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

SessionListSummary SessionListSummary::build(std::span<const Session* const> visible,
                                             const CountsBySession& counts) {
  SessionListSummary out;
  out.session_count = visible.size();
  // Ids that differ only in case are two sessions sharing one set of transcriptions.
  std::unordered_set<std::string> keys;
  for (const Session* s : visible) {
    // Adds stored durations only; a session without one contributes 0 to the total.
    out.total_duration += not_negative(s->duration.value_or(0));
    std::string key = upper_ascii(s->id);
    // The lookup comes first because the insert moves the key away. The insert succeeds only for a
    // key not seen before: with sessions "ab" and "AB" and a count of 4 under "AB", the total is 4
    // rather than 8, while session_count is 2.
    if (auto it = counts.find(key); it != counts.end() && keys.insert(std::move(key)).second)
      out.transcription_count += it->second;
  }
  return out;
}

SessionListSummary SessionListSummary::build(std::span<const Session* const> visible,
                                             std::span<const Item> transcriptions) {
  return build(visible, transcription_counts_by_session(transcriptions));
}

std::string SessionListSummary::text() const {
  return fmt::format("{} {} \u00B7 {} {} \u00B7 {} total", session_count,
                     session_count == 1 ? "session" : "sessions", transcription_count,
                     transcription_count == 1 ? "transcription" : "transcriptions",
                     duration_text(total_duration));
}

std::string row_meta(std::size_t count, const Session& session) {
  return fmt::format(
      "{} {} \u00B7 Updated {}", count, count == 1 ? "transcription" : "transcriptions",
      date_format::time_of_day(LocalTime::from_unix(unix_seconds_of(session.updatedAt)).second_of_day));
}

// Ids compare exactly, unlike the links to transcriptions. The pointer leads into `stored`, and
// null means that no stored session has this id, so callers must check it.
const Session* current_session(std::span<const Session> stored, std::string_view id) {
  const Session* found = nullptr;
  for (const Session& s : stored)
    if (s.id == id && (!found || s.updatedAt >= found->updatedAt)) found = &s;
  return found;
}

std::vector<const Item*> session_transcriptions(std::span<const Item> transcriptions,
                                                const Session& session) {
  const std::string key = upper_ascii(session.id);
  std::vector<const Item*> out;
  for (const Item& t : transcriptions)
    if (t.session_id && t.session_id->size() == key.size() && upper_ascii(*t.session_id) == key)
      out.push_back(&t);
  std::stable_sort(out.begin(), out.end(),
                   [](const Item* a, const Item* b) { return a->createdAt > b->createdAt; });
  return out;
}

// The start is shown with its date but the end or last update only as a time of day, all in local
// time.
std::string run_times_text(const Session& s) {
  const auto started = LocalTime::from_unix(unix_seconds_of(s.createdAt));
  if (s.endedAt)
    return fmt::format(
        "Started {} \u00B7 Ended {}", date_format::compact_detail_date(started),
        date_format::time_of_day(LocalTime::from_unix(unix_seconds_of(*s.endedAt)).second_of_day));
  return fmt::format(
      "Started {} \u00B7 Last updated {}", date_format::compact_detail_date(started),
      date_format::time_of_day(LocalTime::from_unix(unix_seconds_of(s.updatedAt)).second_of_day));
}

// Takes the vector by value and filters it in place, so the caller's order is kept; newest first
// holds only if it was passed in that way, as session_transcriptions returns it.
SessionTranscriptionList SessionTranscriptionList::build(std::vector<const Item*> of_session,
                                                         std::string_view search_text) {
  SessionTranscriptionList out;
  // Must be read before the search removes entries, since summary_text compares it with what is
  // left.
  out.total_count = of_session.size();
  const LoweredQuery search(unicode::trim(search_text));
  if (!search.empty())
    std::erase_if(of_session,
                  [&](const Item* t) { return !transcriptions::list_model::matches_search(*t, search); });
  out.transcriptions = std::move(of_session);
  return out;
}

// The noun follows the total, not the matches: 1 match among 12 reads "1 of 12 transcriptions". A
// search that matches everything reads like no search at all.
std::string SessionTranscriptionList::summary_text() const {
  const char* noun = total_count == 1 ? "transcription" : "transcriptions";
  if (transcriptions.size() < total_count)
    return fmt::format("{} of {} {}", transcriptions.size(), total_count, noun);
  return fmt::format("{} {}", total_count, noun);
}

}  // namespace tavrin::features::sessions::list_model
