#pragma once
// The Sessions list without drawing: the query with its filter types, the
// clean-up of the stored sessions, the per-session figures, the visible list
// with its option lists and chips, the date sections and the summary line;
// and the presentation of one open session (its transcriptions, run times
// and the timeline's search).

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/filters.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/transcription/list_model.h"

namespace tavrin::features::sessions::list_model {

using Session = tavrin_core::models::TavrinSession;
using Item = tavrin_core::models::TranscriptionListItem;
using kit::CivilDate;
using kit::LocalTime;
using kit::filters::DateFilter;
using transcriptions::list_model::FilterChip;
using transcriptions::list_model::PromptFilterValue;

enum class StatusFilter : std::uint8_t { InProgress, Completed };
enum class SortOption : std::uint8_t { RecentlyUpdated, OldestUpdated, Title, Duration, Transcriptions };
enum class FilterSection : std::uint8_t { Date, Status, Prompt, App };

inline constexpr std::array<StatusFilter, 2> kStatusFilters = {StatusFilter::InProgress,
                                                               StatusFilter::Completed};
inline constexpr std::array<SortOption, 5> kSortOptions = {SortOption::RecentlyUpdated,
                                                           SortOption::OldestUpdated, SortOption::Title,
                                                           SortOption::Duration, SortOption::Transcriptions};
inline constexpr std::array<FilterSection, 4> kFilterSections = {FilterSection::Date, FilterSection::Status,
                                                                 FilterSection::Prompt, FilterSection::App};

// "In progress", "Completed".
const char* label(StatusFilter status);
// "Recently updated", "Oldest updated", "Title", "Duration", "Transcriptions".
const char* label(SortOption sort);
// The tab title and chip category: "Date", "Status", "Prompt", "App".
const char* title(FilterSection section);

namespace chip_id {
struct Date {
  friend bool operator==(const Date&, const Date&) = default;
};
struct Status {
  StatusFilter value = StatusFilter::InProgress;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Prompt {
  PromptFilterValue value;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct App {
  std::string name;
  friend bool operator==(const App&, const App&) = default;
};
}  // namespace chip_id
using FilterChipId = std::variant<chip_id::Date, chip_id::Status, chip_id::Prompt, chip_id::App>;

struct SessionListQuery {
  std::string search_text;  // as typed, untrimmed
  std::set<StatusFilter> statuses;
  std::set<PromptFilterValue> prompts;
  std::set<std::string> source_apps;
  DateFilter date_filter = DateFilter::AnyTime;
  SortOption sort = SortOption::RecentlyUpdated;

  // Every filter back to its default; the search text and the sort stay.
  void clear_filters();
  void remove_chip(const FilterChipId& id);

  friend bool operator==(const SessionListQuery&, const SessionListQuery&) = default;
};

// Active values of one section (its tab's badge) and of all of them (the filter button's).
std::size_t active_count(FilterSection section, const SessionListQuery& query);
std::size_t active_filter_count(const SessionListQuery& query);

// The identifier with a..z turned to A..Z: the key that links transcriptions to sessions.
std::string upper_ascii(std::string_view id);

// At most one session per identifier (exact text), the latest update winning
// (of equal ones the later in the list); most recently updated first.
std::vector<const Session*> sessions_by_most_recent_update(std::span<const Session> stored);

using CountsBySession = std::unordered_map<std::string, std::size_t>;
using DurationsBySession = std::unordered_map<std::string, double>;

// Transcriptions with a session and use_for_session_summary, per upper-cased session id.
CountsBySession transcription_counts_by_session(std::span<const Item> transcriptions);
// The stored duration (negative as 0), else the sum of the summarised
// transcriptions' recording durations.
double displayed_duration(const Session& session, std::span<const Item> transcriptions);

// What the stored transcriptions give every session, built in one pass: the
// group of each session, the counted transcriptions and their summed
// recording durations, and the option lists of the Prompt and App filters.
struct TranscriptionsBySession {
  std::unordered_map<std::string, std::vector<const Item*>> groups;
  CountsBySession counts;
  std::unordered_map<std::string, double> summed_durations;
  std::vector<PromptFilterValue> prompt_options;
  std::vector<std::string> app_options;

  static TranscriptionsBySession build(std::span<const Item> transcriptions);
  std::span<const Item* const> of(const Session& session) const;
  std::size_t count_of(const Session& session) const;
  double displayed_duration(const Session& session) const;
};

DurationsBySession displayed_durations_by_session(std::span<const Session* const> sessions,
                                                  std::span<const Item> transcriptions);

// The list's comparator: RecentlyUpdated is the base order (latest update
// first), which also breaks every other option's ties.
std::weak_ordering sort_order(const Session& a, const Session& b, SortOption sort,
                              const CountsBySession& counts);

std::vector<FilterChip<FilterChipId>> filter_chips(const SessionListQuery& query);

struct FilterOption {
  std::string label;
  bool selected = false;
  std::function<void(SessionListQuery&)> apply;
};

struct SessionListFilterPresentation {
  std::vector<const Session*> sessions;  // visible, in sort order
  std::vector<PromptFilterValue> prompt_options;
  std::vector<std::string> app_options;
  std::vector<FilterChip<FilterChipId>> chips;
  CountsBySession transcription_counts;
  std::size_t total_count = 0;  // sessions given, before the query

  static SessionListFilterPresentation build(std::span<const Session* const> sessions,
                                             const TranscriptionsBySession& index,
                                             const SessionListQuery& query, const CivilDate& today);
  static SessionListFilterPresentation build(std::span<const Session* const> sessions,
                                             std::span<const Item> transcriptions,
                                             const SessionListQuery& query, const CivilDate& today);
};

// Whether the session passes the query's search and filters; `group` is its transcriptions.
bool matches_query(const Session& session, std::span<const Item* const> group, const SessionListQuery& query,
                   const CivilDate& today);

std::vector<FilterOption> filter_options(FilterSection section, const SessionListQuery& query,
                                         const SessionListFilterPresentation& presentation);

struct SessionListSection {
  std::string title;
  std::vector<const Session*> sessions;
};

// "Today", "Yesterday", else "Mar 5, 2024".
std::string section_title(const CivilDate& date, const CivilDate& today);
// By local date of the last update for the two update orders; one section
// "All Dictation Sessions" for the others.
std::vector<SessionListSection> sections(std::span<const Session* const> visible, SortOption sort,
                                         const LocalTime& now);

// Whole seconds (halves away from zero, NaN and negatives as 0) as "05:09" or "1:05:09".
std::string duration_text(double seconds);

struct SessionListSummary {
  std::size_t session_count = 0;
  std::size_t transcription_count = 0;
  double total_duration = 0;

  static SessionListSummary build(std::span<const Session* const> visible, const CountsBySession& counts);
  static SessionListSummary build(std::span<const Session* const> visible,
                                  std::span<const Item> transcriptions);
  // "3 sessions · 12 transcriptions · 1:05:09 total".
  std::string text() const;
};

// The session's row texts: "1 transcription · Updated 9:05 AM".
std::string row_meta(std::size_t count, const Session& session);

// The newest stored state of the session with exactly this id, if any.
const Session* current_session(std::span<const Session> stored, std::string_view id);
// Its transcriptions (ids compared ignoring ASCII case), newest first.
std::vector<const Item*> session_transcriptions(std::span<const Item> transcriptions, const Session& session);
// "Started Mar 5, 2024 at 3:07 PM · Ended 4:15 PM" or "· Last updated 4:15 PM".
std::string run_times_text(const Session& session);

struct SessionTranscriptionList {
  std::vector<const Item*> transcriptions;  // matching the search, newest first
  std::size_t total_count = 0;

  static SessionTranscriptionList build(std::vector<const Item*> of_session, std::string_view search_text);
  // "12 transcriptions", "3 of 12 transcriptions".
  std::string summary_text() const;
};

}  // namespace tavrin::features::sessions::list_model
