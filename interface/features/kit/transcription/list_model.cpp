/*
 * Turns the stored transcriptions and a query into the rows, totals, chips and filter options of
 * the list. build collects the options from all items, then matching searches and filters,
 * sort_rows orders and fill_totals sums, in that order, as sorting and totals read the rows found.
 * rebuild reuses the options of an earlier result, and also its rows when narrows finds that the
 * new query can only remove some. Rows are pointers into the caller's items, which must stay in
 * place while a presentation is used. Long searches run in parts on several threads.
 */
#include "interface/features/kit/transcription/list_model.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/support/thread.h"
#include "core/support/unicode.h"

namespace tavrin::features::transcriptions::list_model {

namespace support = tavrin_core::support;
namespace unicode = tavrin_core::support::unicode;
using kit::filters::localized_order;

namespace {

// Treats a null, empty or blank text alike as absent. The view points into the stored text and
// must not outlive it.
std::optional<std::string_view> trimmed_present(const tavrin_core::models::SharedText& s) {
  if (!s) return std::nullopt;
  // Printable ASCII at both ends is no white space: most names need no trimming.
  auto printable = [](char c) { return c > 0x20 && c < 0x7f; };
  // Bytes of multi-byte characters fail the test whether char is signed or not, so such names take
  // the full trim.
  if (!s->empty() && printable(s->front()) && printable(s->back())) return std::string_view(*s);
  auto t = unicode::trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string_view prompt_label(const Item& i) { return trimmed_present(i.mode_name).value_or("No Prompt"); }
std::string_view app_label(const Item& i) {
  return trimmed_present(i.source_app_name).value_or("Unknown App");
}
// A status that status_of does not know is shown and sorted by its stored text.
std::string_view status_label(const Item& i) {
  if (auto s = status_of(i.status.view())) return label(*s);
  return i.status.view();
}

// The operands are swapped, so the later time compares as less and comes first.
std::weak_ordering newest_first(const Item& a, const Item& b) { return b.createdAt <=> a.createdAt; }

// Ranks of the distinct labels in localized_order, labels equal there
// sharing one: sorting by rank is sorting by localized_order of the labels.
std::vector<std::size_t> label_ranks(const std::vector<const Item*>& rows,
                                     std::string_view (*label_of)(const Item&)) {
  // Gives each distinct label an index in order of first appearance. Rows "B", "a", "B" give
  // of_row 0, 1, 0; if "a" orders before "B", the ranks turn this into 1, 0, 1.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> distinct;
  std::vector<std::size_t> of_row;
  of_row.reserve(rows.size());
  for (const Item* r : rows) {
    auto [it, added] = index.try_emplace(label_of(*r), distinct.size());
    if (added) distinct.push_back(it->first);
    of_row.push_back(it->second);
  }
  std::vector<std::size_t> order(distinct.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The localized comparison runs on distinct labels only, which is far less work than on rows
  // when many share a label.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return localized_order(distinct[a], distinct[b]) < 0; });
  std::vector<std::size_t> rank(distinct.size());
  std::size_t r = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The rank rises only where neighbours differ, so labels that compare equal leave the decision
    // to the time.
    if (k > 0 && localized_order(distinct[order[k - 1]], distinct[order[k]]) != 0) ++r;
    rank[order[k]] = r;
  }
  // Replaces each row's label index with that label's rank.
  for (auto& v : of_row) v = rank[v];
  return of_row;
}

// Reorders the rows in place to the order that sort_order defines. Rows equal under it keep their
// incoming order, as the sorts are stable.
void sort_rows(std::vector<const Item*>& rows, SortOption sort) {
  switch (sort) {
    case SortOption::NewestFirst:
    case SortOption::OldestFirst: {
      auto less = [sort](const Item* a, const Item* b) { return sort_order(*a, *b, sort) < 0; };
      // The stored list is newest first already: most sorts have nothing to do.
      if (!std::is_sorted(rows.begin(), rows.end(), less)) std::stable_sort(rows.begin(), rows.end(), less);
      return;
    }
    case SortOption::Prompt:
    case SortOption::SourceApp:
    case SortOption::Status: {
      auto* label_of = sort == SortOption::Prompt      ? prompt_label
                       : sort == SortOption::SourceApp ? app_label
                                                       : status_label;
      const auto ranks = label_ranks(rows, label_of);
      std::vector<std::size_t> order(rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Sorts positions instead of rows, because `ranks` is indexed by the position a row had on
      // entry.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
        return newest_first(*rows[a], *rows[b]) < 0;
      });
      std::vector<const Item*> sorted;
      sorted.reserve(rows.size());
      for (auto i : order) sorted.push_back(rows[i]);
      rows = std::move(sorted);
      return;
    }
  }
}

// Absent, zero, negative and NaN durations add nothing to a sum.
double counted(const std::optional<double>& d) { return d && *d > 0 ? *d : 0; }

}  // namespace

const char* label(FilterStatus s) { return s == FilterStatus::Completed ? "Completed" : "Failed"; }

const char* label(SessionFilter f) {
  switch (f) {
    case SessionFilter::All: return "All";
    case SessionFilter::InSession: return "In a session";
    case SessionFilter::NotInSession: return "Not in a session";
  }
  return "";
}

const char* label(SortOption s) {
  switch (s) {
    case SortOption::NewestFirst: return "Newest first";
    case SortOption::OldestFirst: return "Oldest first";
    case SortOption::Prompt: return "Prompt";
    case SortOption::SourceApp: return "Source app";
    case SortOption::Status: return "Status";
  }
  return "";
}

const char* title(FilterSection s) {
  switch (s) {
    case FilterSection::Date: return "Date";
    case FilterSection::Prompt: return "Prompt";
    case FilterSection::Status: return "Status";
    case FilterSection::App: return "App";
    case FilterSection::Session: return "Session";
  }
  return "";
}

// Compares exactly. Other stored statuses have no filter value, so an item with one fails whenever
// a status filter is set.
std::optional<FilterStatus> status_of(std::string_view stored) {
  if (stored == "completed") return FilterStatus::Completed;
  if (stored == "error") return FilterStatus::Failed;
  return std::nullopt;
}

// Uses the trimmed name, so " Mail " and "Mail" are one filter value, and a blank name is the same
// as none.
PromptFilterValue PromptFilterValue::of(const Item& item) {
  if (auto name = trimmed_present(item.mode_name)) return named(std::string(*name));
  return no_prompt();
}

std::string PromptFilterValue::label() const { return name ? *name : "No Prompt"; }

// The value without a name comes before any name, since false orders before true, and two without
// names are equal. Names compare by bytes.
std::strong_ordering operator<=>(const PromptFilterValue& a, const PromptFilterValue& b) {
  if (!a.name || !b.name) return bool(a.name) <=> bool(b.name);
  const int c = a.name->compare(*b.name);
  return c <=> 0;
}

// Falls back to byte order when two names are equal in localized_order, so different names still
// get a fixed order.
std::weak_ordering PromptFilterValue::display_order(const PromptFilterValue& a, const PromptFilterValue& b) {
  if (!a.name || !b.name) return bool(a.name) <=> bool(b.name);
  if (auto o = localized_order(*a.name, *b.name); o != 0) return o;
  return a <=> b;
}

// Leaves the search text and the sort as they are.
void TranscriptionListQuery::clear_filters() {
  date_filter = kit::filters::DateFilter::AnyTime;
  prompts.clear();
  statuses.clear();
  source_apps.clear();
  session_filter = SessionFilter::All;
}

// The search text is not a filter here; fill_totals checks it separately.
bool TranscriptionListQuery::any_filter() const {
  return date_filter != kit::filters::DateFilter::AnyTime || session_filter != SessionFilter::All ||
         !prompts.empty() || !statuses.empty() || !source_apps.empty();
}

// Date and session chips reset their single choice, while the others remove just the value they
// carry.
void TranscriptionListQuery::remove_chip(const FilterChipId& id) {
  std::visit(
      [this](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The tests must be `if constexpr`: the chip types carry different fields, and the
        // branches of the other types would not compile for C.
        if constexpr (std::is_same_v<C, chip_id::Date>) date_filter = kit::filters::DateFilter::AnyTime;
        if constexpr (std::is_same_v<C, chip_id::Prompt>) prompts.erase(c.value);
        if constexpr (std::is_same_v<C, chip_id::Status>) statuses.erase(c.value);
        if constexpr (std::is_same_v<C, chip_id::App>) source_apps.erase(c.name);
        if constexpr (std::is_same_v<C, chip_id::Session>) session_filter = SessionFilter::All;
      },
      id);
}

// Date and session count as 0 or 1, the other sections by their number of chosen values.
std::size_t active_count(FilterSection section, const TranscriptionListQuery& q) {
  switch (section) {
    case FilterSection::Date: return q.date_filter != kit::filters::DateFilter::AnyTime ? 1 : 0;
    case FilterSection::Prompt: return q.prompts.size();
    case FilterSection::Status: return q.statuses.size();
    case FilterSection::App: return q.source_apps.size();
    case FilterSection::Session: return q.session_filter != SessionFilter::All ? 1 : 0;
  }
  return 0;
}

// Two prompts and a date filter give 3.
std::size_t active_filter_count(const TranscriptionListQuery& q) {
  std::size_t n = 0;
  for (auto s : kFilterSections) n += active_count(s, q);
  return n;
}

namespace {
// Looks in the message, the raw message and, where present, the prompt and app names; one hit is
// enough.
bool matches(const Item& item, const kit::filters::LoweredQuery& query) {
  return query.found_in(item.message) || query.found_in(item.messageRaw) ||
         (item.mode_name && query.found_in(*item.mode_name)) ||
         (item.source_app_name && query.found_in(*item.source_app_name));
}
}  // namespace

// Prepares the query anew on each call. Loops over many items should build one LoweredQuery and
// use the other overload.
bool matches_search(const Item& item, std::string_view search_text) {
  const auto trimmed = unicode::trim(search_text);
  // A blank search matches every item.
  return trimmed.empty() || matches(item, kit::filters::LoweredQuery(trimmed));
}

bool matches_search(const Item& item, const kit::filters::LoweredQuery& query) {
  return query.empty() || matches(item, query);
}

// Compares two items directly. sort_rows reaches the same order for labels through ranks, so a
// change to the label or tie rules must be made in both places.
std::weak_ordering sort_order(const Item& a, const Item& b, SortOption sort) {
  auto by_label = [&](std::string_view x, std::string_view y) {
    // Equal labels fall back to newest first.
    if (auto o = localized_order(x, y); o != 0) return o;
    return newest_first(a, b);
  };
  switch (sort) {
    case SortOption::NewestFirst: return newest_first(a, b);
    case SortOption::OldestFirst: return a.createdAt <=> b.createdAt;
    case SortOption::Prompt: return by_label(prompt_label(a), prompt_label(b));
    case SortOption::SourceApp: return by_label(app_label(a), app_label(b));
    case SortOption::Status: return by_label(status_label(a), status_label(b));
  }
  return std::weak_ordering::equivalent;
}

// Chips come section by section: date, prompts, statuses, apps, session. Each carries the id that
// remove_chip needs to undo it.
std::vector<FilterChip<FilterChipId>> filter_chips(const TranscriptionListQuery& q) {
  std::vector<FilterChip<FilterChipId>> chips;
  if (q.date_filter != kit::filters::DateFilter::AnyTime)
    chips.push_back({kit::filters::label(q.date_filter), chip_id::Date{}, title(FilterSection::Date)});
  // The set is ordered by bytes, so its values are copied out and sorted for display.
  std::vector<PromptFilterValue> prompts(q.prompts.begin(), q.prompts.end());
  std::stable_sort(prompts.begin(), prompts.end(),
                   [](const auto& a, const auto& b) { return PromptFilterValue::display_order(a, b) < 0; });
  for (auto& p : prompts) chips.push_back({p.label(), chip_id::Prompt{p}, title(FilterSection::Prompt)});
  // By label bytes: Completed before Failed.
  for (auto s : q.statuses) chips.push_back({label(s), chip_id::Status{s}, title(FilterSection::Status)});
  std::vector<std::string> apps(q.source_apps.begin(), q.source_apps.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return localized_order(a, b) < 0; });
  for (auto& a : apps) chips.push_back({a, chip_id::App{a}, title(FilterSection::App)});
  if (q.session_filter != SessionFilter::All)
    chips.push_back({label(q.session_filter), chip_id::Session{}, title(FilterSection::Session)});
  return chips;
}

// Called once per item to gather the distinct names that the option lists offer.
void OptionCollector::add(const Item& item) {
  // Neighbouring records mostly share their names: the last one added is
  // not looked up again.
  if (auto name = trimmed_present(item.mode_name)) {
    // For a name already in the set, insert returns the existing element, so last_prompt_ is
    // updated either way.
    if (*name != last_prompt_) last_prompt_ = *prompts_.insert(*name).first;
  } else {
    no_prompt_ = true;
  }
  // An absent app is skipped without a note: unlike prompts, apps have no option for a missing
  // name.
  if (auto app = trimmed_present(item.source_app_name); app && *app != last_app_)
    last_app_ = *apps_.insert(*app).first;
}

// Offers "No Prompt" only if some item lacked a name; display_order then puts it first.
std::vector<PromptFilterValue> OptionCollector::prompt_options() const {
  std::vector<PromptFilterValue> out;
  if (no_prompt_) out.push_back(PromptFilterValue::no_prompt());
  // prompts_ is in byte order: the stable sort keeps it among equals.
  for (auto p : prompts_) out.push_back(PromptFilterValue::named(std::string(p)));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return PromptFilterValue::display_order(a, b) < 0; });
  return out;
}

std::vector<std::string> OptionCollector::source_app_options() const {
  std::vector<std::string> out(apps_.begin(), apps_.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return localized_order(a, b) < 0; });
  return out;
}

namespace {

// These two overloads let matching_part read both the full item list and the row pointers of an
// earlier result.
const Item& item_of(const Item& i) { return i; }
const Item& item_of(const Item* i) { return *i; }

// An item must pass every section, but within a section one matching value is enough. An empty set
// restricts nothing.
bool passes_filters(const Item& item, const TranscriptionListQuery& q, kit::LocalDates& dates,
                    const kit::CivilDate& today) {
  // The local date is worked out only when a date filter is set.
  if (q.date_filter != kit::filters::DateFilter::AnyTime &&
      !kit::filters::includes(q.date_filter, dates.date_of(kit::unix_seconds_of(item.createdAt)), today))
    return false;
  if (!q.prompts.empty() && !q.prompts.contains(PromptFilterValue::of(item))) return false;
  if (!q.statuses.empty()) {
    auto s = status_of(item.status.view());
    // An item with an unknown status fails, whichever statuses are chosen.
    if (!s || !q.statuses.contains(*s)) return false;
  }
  if (!q.source_apps.empty()) {
    auto app = trimmed_present(item.source_app_name);
    // An item without an app name cannot pass an app filter.
    if (!app || !q.source_apps.contains(std::string(*app))) return false;
  }
  if (q.session_filter == SessionFilter::InSession && !item.session_id) return false;
  // Reached for the other two choices or when a session id is present, so only NotInSession with
  // an id fails.
  return q.session_filter != SessionFilter::NotInSession || !item.session_id;
}

// The rows (items or pointers to them) from `begin` to `end` under the
// search and filters, in their order.
template <class Rows>
std::vector<const Item*> matching_part(const Rows& rows, std::size_t begin, std::size_t end,
                                       const TranscriptionListQuery& q,
                                       const kit::filters::LoweredQuery& search,
                                       const kit::CivilDate& today) {
  // Local to the call, so parts running on different threads do not share it.
  kit::LocalDates dates;
  std::vector<const Item*> out;
  // Reserves for the case that every row matches, so the vector does not grow in the loop.
  out.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    const Item& item = item_of(rows[k]);
    // The search runs before the filters, and an empty one is skipped without reading the texts.
    if (!search.empty() && !matches(item, search)) continue;
    if (passes_filters(item, q, dates, today)) out.push_back(&item);
  }
  return out;
}

// Reading the texts from memory bounds a search more than comparing them:
// a long list is searched in parts, each but the first on a thread of its own.
constexpr std::size_t kRowsPerPart = 16384;
// Caps the split however many cores there are.
constexpr std::size_t kMaxParts = 4;

// Filtering without a search stays on one thread. With 8 cores, 40000 rows give 2 parts and 100000
// give 4; below 32768 rows there is 1.
std::size_t part_count(std::size_t rows, bool searching) {
  if (!searching) return 1;
  // hardware_concurrency may return 0 when the count is unknown, which would make the upper bound
  // less than the lower one.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(rows / kRowsPerPart, 1, std::min(kMaxParts, cores));
}

// Joins the threads it holds, also when a part throws.
struct Helpers {
  std::vector<std::thread> threads;
  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  // Destroying a std::thread that is still joinable ends the program, so the destructor joins
  // first.
  ~Helpers() { join(); }
  // May run twice: a joined thread is no longer joinable and is passed over.
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

// The rows under the search and filters, in their order.
template <class Rows>
std::vector<const Item*> matching(const Rows& rows, const TranscriptionListQuery& q,
                                  const kit::filters::LoweredQuery& search, const kit::CivilDate& today) {
  const std::size_t n = std::size(rows), parts = part_count(n, !search.empty());
  if (parts == 1) return matching_part(rows, 0, n, q, search, today);
  auto part = [&](std::size_t i) {
    // Neighbouring parts share a bound, so no row is missed or searched twice: 10 rows in 3 parts
    // split into 0-3, 3-6 and 6-10.
    return matching_part(rows, n * i / parts, n * (i + 1) / parts, q, search, today);
  };
  // A part whose thread could not start or failed is searched here.
  std::vector<std::optional<std::vector<const Item*>>> found(parts);
  {
    // Declared after `found` and `part`, so that even on an exception the threads are joined
    // before the objects they refer to are destroyed.
    Helpers helpers;
    // Room is made before a thread starts, so push_back cannot fail on allocation while holding a
    // running one.
    helpers.threads.reserve(parts - 1);
    try {
      // Each thread writes only its own slot and `found` is not resized, so no lock is needed. If
      // a start fails the loop ends, leaving that slot and the later ones empty.
      for (std::size_t i = 1; i < parts; ++i)
        helpers.threads.push_back(
            support::spawn_named("tavrin-search", [&found, &part, i] { found[i] = part(i); }));
    } catch (const std::system_error&) {
    }
    // The calling thread does the first part while the helpers work.
    found[0] = part(0);
    // The slots may be read only after this join.
    helpers.join();
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    // With 4 parts and a failed start at 2, parts 2 and 3 are searched here one after the other.
    if (!found[i]) found[i] = part(i);
    total += found[i]->size();
  }
  std::vector<const Item*> out;
  out.reserve(total);
  // Joining by part index restores the order of the input rows, whichever thread finished first.
  for (const auto& f : found) out.insert(out.end(), f->begin(), f->end());
  return out;
}

// Needs p.transcriptions to be filled. Without search or filter the duration covers the completed
// items of the whole list; otherwise it covers the rows shown, whatever their status. total_count
// is the size of the whole list in both cases.
void fill_totals(TranscriptionListPresentation& p, std::span<const Item> all, const TranscriptionListQuery& q,
                 bool searching) {
  if (!searching && !q.any_filter()) {
    for (const Item& item : all)
      if (item.status == "completed") p.total_duration += counted(item.recording_duration);
  } else {
    for (const Item* item : p.transcriptions) p.total_duration += counted(item->recording_duration);
  }
  p.filter_chips = list_model::filter_chips(q);
  p.total_count = all.size();
}

}  // namespace

// Holds only if the new search narrows the old one and the rest of the query, sort included,
// compares equal. Then the old rows can be searched in place of the whole list.
bool narrows(const TranscriptionListQuery& q, const TranscriptionListQuery& before) {
  const kit::filters::LoweredQuery search(unicode::trim(q.search_text));
  if (!search.narrows(kit::filters::LoweredQuery(unicode::trim(before.search_text)))) return false;
  // Copying the old search text into the new query leaves the other settings as the only possible
  // difference.
  TranscriptionListQuery same = q;
  same.search_text = before.search_text;
  return same == before;
}

// Options come from the whole list, not from the matching rows, so choosing a filter does not take
// the other choices away.
TranscriptionListPresentation TranscriptionListPresentation::build(std::span<const Item> all,
                                                                   const TranscriptionListQuery& q,
                                                                   const kit::CivilDate& today) {
  TranscriptionListPresentation p;
  const kit::filters::LoweredQuery search(unicode::trim(q.search_text));
  OptionCollector options;
  for (const Item& item : all) options.add(item);
  p.prompt_options = options.prompt_options();
  p.source_app_options = options.source_app_options();
  p.transcriptions = matching(all, q, search, today);
  sort_rows(p.transcriptions, q.sort);
  fill_totals(p, all, q, !search.empty());
  return p;
}

// `before` must have been built from the same `all` with before_query: its options are taken over
// unchecked, and its rows may be used as the input.
TranscriptionListPresentation TranscriptionListPresentation::rebuild(
    std::span<const Item> all, const TranscriptionListQuery& q, const kit::CivilDate& today,
    const TranscriptionListPresentation& before, const TranscriptionListQuery& before_query) {
  TranscriptionListPresentation p;
  const kit::filters::LoweredQuery search(unicode::trim(q.search_text));
  p.prompt_options = before.prompt_options;
  p.source_app_options = before.source_app_options;
  if (narrows(q, before_query)) {
    // A subsequence of sorted rows is sorted.
    p.transcriptions = matching(before.transcriptions, q, search, today);
  } else {
    // A wider or otherwise changed query may bring rows back, so it starts from the whole list and
    // sorts again.
    p.transcriptions = matching(all, q, search, today);
    sort_rows(p.transcriptions, q.sort);
  }
  fill_totals(p, all, q, !search.empty());
  return p;
}

// An option holds its label, whether `q` has it chosen, and an edit to apply to a query later.
// Date and session edits replace the choice, the others toggle one value. Prompt and app options
// come from `p`, so a chosen name that no item has gets no entry.
std::vector<FilterOption> filter_options(FilterSection section, const TranscriptionListQuery& q,
                                         const TranscriptionListPresentation& p) {
  std::vector<FilterOption> out;
  switch (section) {
    case FilterSection::Date:
      // The edits capture their value by copy, so they stay valid after this loop and after `p` is
      // gone.
      for (auto f : kit::filters::kDateFilters)
        out.push_back({kit::filters::label(f), q.date_filter == f,
                       [f](TranscriptionListQuery& t) { t.date_filter = f; }});
      break;
    case FilterSection::Prompt:
      for (const auto& v : p.prompt_options)
        out.push_back({v.label(), q.prompts.contains(v), [v](TranscriptionListQuery& t) {
                         // erase returns the number removed: 0 means the value was not chosen, so
                         // it is added.
                         if (!t.prompts.erase(v)) t.prompts.insert(v);
                       }});
      break;
    case FilterSection::Status:
      for (auto s : kFilterStatuses)
        out.push_back({label(s), q.statuses.contains(s), [s](TranscriptionListQuery& t) {
                         if (!t.statuses.erase(s)) t.statuses.insert(s);
                       }});
      break;
    case FilterSection::App:
      for (const auto& a : p.source_app_options)
        out.push_back({a, q.source_apps.contains(a), [a](TranscriptionListQuery& t) {
                         if (!t.source_apps.erase(a)) t.source_apps.insert(a);
                       }});
      break;
    case FilterSection::Session:
      for (auto f : kSessionFilters)
        out.push_back(
            {label(f), q.session_filter == f, [f](TranscriptionListQuery& t) { t.session_filter = f; }});
      break;
  }
  return out;
}

}  // namespace tavrin::features::transcriptions::list_model
