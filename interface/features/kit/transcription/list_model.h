#pragma once
// The Transcriptions list without drawing: the user's query, the filter
// types with their labels, the options of each filter section, the chips of
// the active filters, and the presentation that turns the stored list and a
// query into the visible list with its totals.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/filters.h"
#include "interface/features/kit/local_time.h"

namespace tavrin::features::transcriptions::list_model {

using Item = tavrin_core::models::TranscriptionListItem;

enum class FilterStatus : std::uint8_t { Completed, Failed };
enum class SessionFilter : std::uint8_t { All, InSession, NotInSession };
enum class SortOption : std::uint8_t { NewestFirst, OldestFirst, Prompt, SourceApp, Status };
enum class FilterSection : std::uint8_t { Date, Prompt, Status, App, Session };

inline constexpr std::array<FilterStatus, 2> kFilterStatuses = {FilterStatus::Completed,
                                                                FilterStatus::Failed};
inline constexpr std::array<SessionFilter, 3> kSessionFilters = {SessionFilter::All, SessionFilter::InSession,
                                                                 SessionFilter::NotInSession};
inline constexpr std::array<SortOption, 5> kSortOptions = {SortOption::NewestFirst, SortOption::OldestFirst,
                                                           SortOption::Prompt, SortOption::SourceApp,
                                                           SortOption::Status};
inline constexpr std::array<FilterSection, 5> kFilterSections = {FilterSection::Date, FilterSection::Prompt,
                                                                 FilterSection::Status, FilterSection::App,
                                                                 FilterSection::Session};

const char* label(FilterStatus status);
const char* label(SessionFilter filter);
const char* label(SortOption sort);
// The section's tab title and chip category: "Date", "Prompt", "Status", "App", "Session".
const char* title(FilterSection section);
// The status a stored status text stands for ("completed", "error"), if any.
std::optional<FilterStatus> status_of(std::string_view stored);

// A prompt name, or no prompt. Ordered with no prompt first, then by the
// bytes of the name.
struct PromptFilterValue {
  std::optional<std::string> name;

  static PromptFilterValue no_prompt() { return {}; }
  static PromptFilterValue named(std::string n) { return {std::move(n)}; }
  // Named by the trimmed prompt name, or no prompt when it is absent or blank.
  static PromptFilterValue of(const Item& item);
  // "No Prompt" or the name.
  std::string label() const;
  // No prompt first, then the names by localized_order (ties by bytes).
  static std::weak_ordering display_order(const PromptFilterValue& a, const PromptFilterValue& b);

  friend bool operator==(const PromptFilterValue&, const PromptFilterValue&) = default;
  friend std::strong_ordering operator<=>(const PromptFilterValue& a, const PromptFilterValue& b);
};

namespace chip_id {
struct Date {
  friend bool operator==(const Date&, const Date&) = default;
};
struct Prompt {
  PromptFilterValue value;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct Status {
  FilterStatus value = FilterStatus::Completed;
  friend bool operator==(const Status&, const Status&) = default;
};
struct App {
  std::string name;
  friend bool operator==(const App&, const App&) = default;
};
struct Session {
  friend bool operator==(const Session&, const Session&) = default;
};
}  // namespace chip_id
using FilterChipId =
    std::variant<chip_id::Date, chip_id::Prompt, chip_id::Status, chip_id::App, chip_id::Session>;

// A removable chip of one active filter value; the Sessions page has its own id type.
template <class Id>
struct FilterChip {
  std::string label;
  Id id;
  std::string category;
  friend bool operator==(const FilterChip&, const FilterChip&) = default;
};

struct TranscriptionListQuery {
  std::string search_text;  // as typed, untrimmed
  std::set<PromptFilterValue> prompts;
  std::set<FilterStatus> statuses;
  std::set<std::string> source_apps;  // trimmed names
  SessionFilter session_filter = SessionFilter::All;
  kit::filters::DateFilter date_filter = kit::filters::DateFilter::AnyTime;
  SortOption sort = SortOption::NewestFirst;

  // Every filter back to its default; the search text and the sort stay.
  void clear_filters();
  // A date, prompt, status, app or session filter is set.
  bool any_filter() const;
  // Removes the chip's value from the query.
  void remove_chip(const FilterChipId& id);

  friend bool operator==(const TranscriptionListQuery&, const TranscriptionListQuery&) = default;
};

// One entry of a filter section as the popover shows it.
struct FilterOption {
  std::string label;
  bool selected = false;
  std::function<void(TranscriptionListQuery&)> apply;
};

// Active filters of one section (shown on its tab) and over all sections.
std::size_t active_count(FilterSection section, const TranscriptionListQuery& query);
std::size_t active_filter_count(const TranscriptionListQuery& query);

bool matches_search(const Item& item, std::string_view search_text);
// The same test with the trimmed query lowered once.
bool matches_search(const Item& item, const kit::filters::LoweredQuery& query);
std::weak_ordering sort_order(const Item& a, const Item& b, SortOption sort);
std::vector<FilterChip<FilterChipId>> filter_chips(const TranscriptionListQuery& query);

// The offered values of a list of transcriptions (items or pointers to them).
class OptionCollector {
 public:
  void add(const Item& item);
  void add(const Item* item) { add(*item); }
  // No prompt first, then the names by localized_order.
  std::vector<PromptFilterValue> prompt_options() const;
  // Trimmed, non-blank names: distinct by bytes, ordered by localized_order.
  std::vector<std::string> source_app_options() const;

 private:
  bool no_prompt_ = false;
  std::set<std::string_view> prompts_, apps_;
  std::optional<std::string_view> last_prompt_, last_app_;
};
template <class Range>
std::vector<PromptFilterValue> prompt_options(const Range& items) {
  OptionCollector c;
  for (const auto& i : items) c.add(i);
  return c.prompt_options();
}
template <class Range>
std::vector<std::string> source_app_options(const Range& items) {
  OptionCollector c;
  for (const auto& i : items) c.add(i);
  return c.source_app_options();
}

// Only the search differs from `before`, and every row it matches matches `before`.
bool narrows(const TranscriptionListQuery& query, const TranscriptionListQuery& before);

struct TranscriptionListPresentation {
  std::vector<const Item*> transcriptions;  // visible, filtered and sorted
  std::vector<PromptFilterValue> prompt_options;
  std::vector<std::string> source_app_options;
  std::vector<FilterChip<FilterChipId>> filter_chips;
  std::size_t total_count = 0;
  double total_duration = 0;

  // The stored list (in AppState's order) under the query, with `today` the
  // local date of now. The presentation points into `all`.
  static TranscriptionListPresentation build(std::span<const Item> all, const TranscriptionListQuery& query,
                                             const kit::CivilDate& today);
  // The same for the list and day `before` was built for from `before_query`:
  // the options are kept, and a search that only narrows filters its rows.
  static TranscriptionListPresentation rebuild(std::span<const Item> all, const TranscriptionListQuery& query,
                                               const kit::CivilDate& today,
                                               const TranscriptionListPresentation& before,
                                               const TranscriptionListQuery& before_query);
};

// The options of a section, in the order offered.
std::vector<FilterOption> filter_options(FilterSection section, const TranscriptionListQuery& query,
                                         const TranscriptionListPresentation& presentation);

}  // namespace tavrin::features::transcriptions::list_model
