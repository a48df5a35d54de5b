// The transcription list model on a small fixture list: search, every
// filter, every sort, the option lists, chips and totals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "interface/features/kit/transcription/list_model.h"

namespace tavrin::features::transcriptions::list_model {
namespace {

using namespace std::chrono_literals;

// Sets the process's time zone for one test, so that local dates don't depend on the machine. TZ
// is process-wide, and tzset must follow each change for the C library to pick it up. The
// destructor removes TZ and doesn't put back an earlier value, so a scope nested in another would
// end the outer one's zone as well.
struct ZoneScope {
  explicit ZoneScope(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// The seconds and nanoseconds are added as durations, so two times can share a whole second and
// still differ, as at(100, 1) and at(100, 2) do in the sub-second test.
tavrin_core::support::UtcTime at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return tavrin_core::support::UtcTime(std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos));
}
// Unix seconds of a UTC date and time, counted from the calendar and so independent of the zone a
// ZoneScope sets. 10 March 2024 is day 19792, so utc(2024, 3, 10, 12) is 19792 * 86400 + 43200 =
// 1710072000.
std::int64_t utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, int h = 0, int mi = 0) {
  return kit::CivilDate{y, mo, d}.days_since_epoch() * 86400 + h * 3600 + mi * 60;
}

// Owns the stored list. A built presentation holds pointers to these items, not copies, so the
// vector mustn't grow or be reordered while one is in use.
struct Fixture {
  std::vector<Item> items;
  // Appends a completed ten-second item and returns it for the test to adjust. The reference
  // points into the vector and may dangle after the next add, so finish with one item before
  // adding another.
  Item& add(std::string id, std::int64_t created, std::string message = "text") {
    Item i;
    i.id = std::move(id);
    i.message = std::move(message);
    // The prefix gives the raw text a word that the message lacks, so a search for "RAW PLAIN" can
    // succeed through the raw text alone. It is made once here: changing the message later leaves
    // the raw text as it was.
    i.messageRaw = "raw " + i.message.str();
    i.createdAt = at(created);
    i.status = "completed";
    i.recording_duration = 10;
    items.push_back(i);
    return items.back();
  }
  // Builds the presentation and copies out the ids in the order shown, so a comparison with an
  // expected list checks both membership and order. The default date is the day of the sample's
  // items and matters just to queries with a date filter.
  std::vector<std::string> ids(const TranscriptionListQuery& q, kit::CivilDate today = {2024, 3, 10}) const {
    auto p = TranscriptionListPresentation::build(items, q, today);
    std::vector<std::string> out;
    for (auto* i : p.transcriptions) out.push_back(i->id);
    return out;
  }
};

// Newest first, as the store lists them.
Fixture sample() {
  Fixture f;
  // Noon UTC on the tests' usual "today". The items below go back an hour at a time to E at 08:00,
  // so under the UTC zone they share one date and no two have the same creation time.
  const std::int64_t base = utc(2024, 3, 10, 12);
  auto& a = f.add("A", base, "Send the weekly report");
  a.mode_name = "Email";
  a.source_app_name = "Mail";
  a.session_id = "S-1";
  auto& b = f.add("B", base - 3600, "Groceries: milk, eggs");
  // B has a prompt name of spaces and D has none at all. Both have to count as having no prompt,
  // which is why they appear together in the prompt filter and the prompt sort.
  b.mode_name = "  ";
  b.source_app_name = " Notes";
  auto& c = f.add("C", base - 7200, "Summarise the meeting");
  c.mode_name = "Summary";
  c.source_app_name = "Notes";
  c.status = "error";
  c.recording_duration = 7;
  auto& d = f.add("D", base - 10800, "Plain dictation");
  d.status = "queued";
  // A negative length must add nothing to a total, and it mustn't be subtracted either. E's
  // missing length below covers the other way a row can have no usable duration.
  d.recording_duration = -4;
  auto& e = f.add("E", base - 14400, "caf\u00E9 order");
  // E repeats A's prompt, app and session in lower case. This shows where case counts (the filters
  // and option lists keep the two apart) and where it doesn't (the search and the sort labels).
  e.mode_name = "email";
  e.source_app_name = "mail";
  e.session_id = "s-1";
  e.recording_duration = std::nullopt;
  return f;
}

TEST(TranscriptionList, SearchFiltersAndTheirCombinations) {
  ZoneScope zone("UTC");
  const Fixture f = sample();
  struct Case {
    std::string what;
    std::function<void(TranscriptionListQuery&)> set;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, {"A", "B", "C", "D", "E"}},
      {"spaces only", [](auto& q) { q.search_text = "   "; }, {"A", "B", "C", "D", "E"}},
      {"prompt name, trimmed query", [](auto& q) { q.search_text = " mail "; }, {"A", "E"}},
      {"raw text", [](auto& q) { q.search_text = "RAW PLAIN"; }, {"D"}},
      {"source app", [](auto& q) { q.search_text = "notes"; }, {"B", "C"}},
      {"non-ASCII, ignoring case", [](auto& q) { q.search_text = "CAF\u00C9"; }, {"E"}},
      {"no match", [](auto& q) { q.search_text = "zzz"; }, {}},
      {"no prompt, blank name included",
       [](auto& q) { q.prompts = {PromptFilterValue::no_prompt()}; },
       {"B", "D"}},
      {"named prompts, exact names", [](auto& q) { q.prompts = {PromptFilterValue::named("Email")}; }, {"A"}},
      {"completed", [](auto& q) { q.statuses = {FilterStatus::Completed}; }, {"A", "B", "E"}},
      {"failed", [](auto& q) { q.statuses = {FilterStatus::Failed}; }, {"C"}},
      {"a third status passes neither",
       [](auto& q) {
         // Choosing both statuses is not the same as choosing none: D is "queued", so it goes
         // missing here although an empty status set lets it through.
         q.statuses = {FilterStatus::Completed, FilterStatus::Failed};
       },
       {"A", "B", "C", "E"}},
      {"app, trimmed, case-sensitive", [](auto& q) { q.source_apps = {"Notes"}; }, {"B", "C"}},
      {"in a session", [](auto& q) { q.session_filter = SessionFilter::InSession; }, {"A", "E"}},
      {"not in a session", [](auto& q) { q.session_filter = SessionFilter::NotInSession; }, {"B", "C", "D"}},
      {"combined",
       [](auto& q) {
         // Different filters must all hold, while the values within one filter are alternatives. C
         // falls to the status and E to the app, because "mail" is not "Mail"; A and B remain.
         q.search_text = "e";
         q.source_apps = {"Notes", "Mail"};
         q.statuses = {FilterStatus::Completed};
       },
       {"A", "B"}},
  };
  for (const auto& c : cases) {
    // Starts from a default query every time, so one case's filters can't leak into the next.
    TranscriptionListQuery q;
    c.set(q);
    EXPECT_EQ(f.ids(q), c.ids) << c.what;
  }
}

TEST(TranscriptionList, DateFiltersOnLocalDates) {
  ZoneScope zone("America/New_York");
  Fixture f;
  // Today is 10 March 2024 in New York (the clocks went forward at 02:00).
  f.add("late-yesterday", utc(2024, 3, 10, 4, 59));  // 23:59 EST on the 9th
  // New York is five hours behind UTC until the clocks change, so 05:00 UTC is the first minute of
  // the 10th there. The item above is one minute older and already belongs to the day before.
  f.add("today", utc(2024, 3, 10, 5, 0));
  f.add("seven-back", utc(2024, 3, 3, 5, 0));   // 00:00 on the 3rd
  f.add("eight-back", utc(2024, 3, 3, 4, 59));  // 23:59 on the 2nd
  // February has 29 days in 2024, so 9 February is exactly 30 days before 10 March and still
  // passes. The next item, a minute older, is 23:59 on the 8th and is the first to fail.
  f.add("thirty-back", utc(2024, 2, 9, 5, 0));
  f.add("thirty-one-back", utc(2024, 2, 9, 4, 59));
  // Tomorrow's row passes the seven and thirty day filters but not Today: those two set an
  // earliest date and don't shut out a later one. Seven days back is itself included, so the
  // shorter filter reaches from the 3rd on.
  f.add("tomorrow", utc(2024, 3, 11, 12));
  const kit::CivilDate today{2024, 3, 10};
  struct Case {
    kit::filters::DateFilter filter;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {kit::filters::DateFilter::Today, {"today"}},
      {kit::filters::DateFilter::Last7Days, {"late-yesterday", "today", "seven-back", "tomorrow"}},
      {kit::filters::DateFilter::Last30Days,
       {"late-yesterday", "today", "seven-back", "eight-back", "thirty-back", "tomorrow"}},
  };
  for (const auto& c : cases) {
    TranscriptionListQuery q;
    q.date_filter = c.filter;
    q.sort = SortOption::OldestFirst;
    auto got = f.ids(q, today);
    // Both sides are put in alphabetical order because this test is about which rows pass, not
    // about the order they are shown in.
    std::sort(got.begin(), got.end());
    auto want = c.ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << kit::filters::label(c.filter);
  }
}

TEST(TranscriptionList, EverySortWithItsTies) {
  ZoneScope zone("UTC");
  Fixture f = sample();
  // Equal creation times keep the stored order.
  auto& tie = f.add("F", utc(2024, 3, 10, 12), "same time as A");
  // F is as new as A but stored last, and it has a prompt without an app. It follows A under both
  // time sorts, so oldest first is not simply the reverse of newest first. Under the prompt sort
  // it comes before C, the older Summary row.
  tie.mode_name = "Summary";
  struct Case {
    SortOption sort;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {SortOption::NewestFirst, {"A", "F", "B", "C", "D", "E"}},
      {SortOption::OldestFirst, {"E", "D", "C", "B", "A", "F"}},
      // Email and email are equal ignoring case: newest first among them; "No Prompt" sorts as a label.
      {SortOption::Prompt, {"A", "E", "B", "D", "F", "C"}},
      // Mail/mail, Notes (trimmed), Unknown App.
      {SortOption::SourceApp, {"A", "E", "B", "C", "F", "D"}},
      // Completed, Failed, then the stored text "queued".
      {SortOption::Status, {"A", "F", "B", "E", "C", "D"}},
  };
  for (const auto& c : cases) {
    TranscriptionListQuery q;
    q.sort = c.sort;
    EXPECT_EQ(f.ids(q), c.ids) << label(c.sort);
  }
  // The sort order function agrees with the presentation on a tie.
  EXPECT_EQ(sort_order(f.items[0], f.items[5], SortOption::NewestFirst), std::weak_ordering::equivalent);
  // A negative result means that the first item is shown first: A is an hour newer than B.
  EXPECT_TRUE(sort_order(f.items[0], f.items[1], SortOption::NewestFirst) < 0);
}

TEST(TranscriptionList, SubSecondCreationTimesOrderNewestFirst) {
  Fixture f;
  // The older item is stored first on purpose. If times were compared in whole seconds the two
  // would tie and keep their stored order, and the expected list below would come out the other
  // way round.
  f.add("early", 100).createdAt = at(100, 1);
  f.add("late", 100).createdAt = at(100, 2);
  TranscriptionListQuery q;
  EXPECT_EQ(f.ids(q), (std::vector<std::string>{"late", "early"}));
}

TEST(TranscriptionList, OptionListsChipsAndTotals) {
  ZoneScope zone("UTC");
  Fixture f = sample();
  TranscriptionListQuery q;
  auto p = TranscriptionListPresentation::build(f.items, q, {2024, 3, 10});
  // The entry for no prompt leads the list and stands for both B's blank name and D's missing one.
  // Names differing in case stay separate options, because the filter compares them exactly.
  EXPECT_EQ(p.prompt_options, (std::vector<PromptFilterValue>{
                                  PromptFilterValue::no_prompt(), PromptFilterValue::named("Email"),
                                  PromptFilterValue::named("email"), PromptFilterValue::named("Summary")}));
  // " Notes" and "Notes" are one option; "Mail" and "mail" are two.
  EXPECT_EQ(p.source_app_options, (std::vector<std::string>{"Mail", "mail", "Notes"}));
  EXPECT_EQ(p.total_count, 5u);
  // No search or filter: only completed recordings count (A, B; E has none).
  EXPECT_DOUBLE_EQ(p.total_duration, 20);
  EXPECT_TRUE(p.filter_chips.empty());

  // Any filter, even one that keeps everything, counts the visible rows whatever their status.
  q.date_filter = kit::filters::DateFilter::Last30Days;
  p = TranscriptionListPresentation::build(f.items, q, {2024, 3, 10});
  EXPECT_EQ(p.transcriptions.size(), 5u);
  // A and B give 10 each and the failed C gives 7. D's -4 and E's missing length add nothing, so
  // the sum is 27 and not 23.
  EXPECT_DOUBLE_EQ(p.total_duration, 27);

  q.prompts = {PromptFilterValue::named("Summary"), PromptFilterValue::no_prompt(),
               PromptFilterValue::named("Email")};
  q.statuses = {FilterStatus::Failed, FilterStatus::Completed};
  // No item has the app "notes" in lower case, yet it gets a chip below. Chips are made from the
  // query alone, so a chosen value stays visible and removable even when the list doesn't contain
  // it.
  q.source_apps = {"notes", "Mail"};
  q.session_filter = SessionFilter::NotInSession;
  const auto chips = filter_chips(q);
  std::vector<std::string> texts;
  for (const auto& c : chips) texts.push_back(c.category + ":" + c.label);
  EXPECT_EQ(texts, (std::vector<std::string>{"Date:Last 30 days", "Prompt:No Prompt", "Prompt:Email",
                                             "Prompt:Summary", "Status:Completed", "Status:Failed",
                                             "App:Mail", "App:notes", "Session:Not in a session"}));
  // One date, three prompts, two statuses, two apps and one session: every chosen value counts,
  // not every section in use.
  EXPECT_EQ(active_filter_count(q), 9u);
  EXPECT_EQ(active_count(FilterSection::Prompt, q), 3u);
  EXPECT_EQ(active_count(FilterSection::Date, q), 1u);

  // Removing every chip leaves the cleared query.
  TranscriptionListQuery cleared = q;
  cleared.clear_filters();
  // The chips were taken before the first removal. Their ids must therefore name the value itself;
  // ids that were positions would shift as the earlier chips go.
  for (const auto& c : chips) q.remove_chip(c.id);
  EXPECT_EQ(q, cleared);
  EXPECT_TRUE(filter_chips(q).empty());
  EXPECT_EQ(active_filter_count(q), 0u);
}

// A presentation built from the one before it equals a fresh build.
TEST(TranscriptionList, RebuildFromThePreviousEqualsAFreshBuild) {
  ZoneScope zone("UTC");
  Fixture f = sample();
  auto search = [](std::string text, SortOption sort = SortOption::NewestFirst) {
    TranscriptionListQuery q;
    q.search_text = std::move(text);
    q.sort = sort;
    return q;
  };
  auto filtered = [&](std::string text, auto&& set) {
    auto q = search(std::move(text));
    set(q);
    return q;
  };
  auto mail = [](TranscriptionListQuery& q) { q.source_apps = {"Mail"}; };
  auto completed = [](TranscriptionListQuery& q) { q.statuses = {FilterStatus::Completed}; };
  auto today_only = [](TranscriptionListQuery& q) { q.date_filter = kit::filters::DateFilter::Today; };
  // A pair is the query behind the held presentation and the one asked for next. Going from "e" to
  // "em" can work from the held rows. Going from "milk" to "order" can't: the held rows are just
  // B, while the answer is E.
  const struct {
    const char* name;
    TranscriptionListQuery before, query;
  } cases[] = {
      {"narrowed search", search("e"), search("em")},
      {"narrowed from none", search(""), search("  mee ")},
      {"widened search", search("report"), search("re")},
      {"other search", search("milk"), search("order")},
      {"search cleared", search("milk"), search("")},
      {"narrowed past a non-ASCII letter", search("CAF"), search("caf\u00C9 ")},
      {"narrowed with another sort", search("e", SortOption::Prompt), search("em", SortOption::SourceApp)},
      {"narrowed under an app sort", search("e", SortOption::SourceApp), search("e ", SortOption::SourceApp)},
      {"filter added", search("e"), filtered("e", mail)},
      {"filter removed", filtered("e", completed), search("em")},
      {"narrowed under a filter", filtered("e", completed), filtered("ee", completed)},
      {"date filter added", search("the"), filtered("the", today_only)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = TranscriptionListPresentation::build(f.items, c.before, {2024, 3, 10});
    const auto fresh = TranscriptionListPresentation::build(f.items, c.query, {2024, 3, 10});
    // The earlier presentation is passed together with the query that made it. Those two must
    // belong together, since the difference between the old and new query decides whether the held
    // rows can be reused.
    const auto again =
        TranscriptionListPresentation::rebuild(f.items, c.query, {2024, 3, 10}, before, c.before);
    // Compares pointers, so both results must refer to the very same elements of f.items and not
    // merely to equal ones.
    EXPECT_EQ(again.transcriptions, fresh.transcriptions);
    EXPECT_EQ(again.prompt_options, fresh.prompt_options);
    EXPECT_EQ(again.source_app_options, fresh.source_app_options);
    EXPECT_EQ(again.filter_chips, fresh.filter_chips);
    EXPECT_EQ(again.total_count, fresh.total_count);
    EXPECT_DOUBLE_EQ(again.total_duration, fresh.total_duration);
  }
}

// Long lists are searched in parts: the matches at the parts' ends, from
// the stored list and from the held rows a narrower search filters, come
// back whole and in their order.
TEST(TranscriptionList, LongListsKeepEveryMatchInOrder) {
  ZoneScope zone("UTC");
  constexpr std::size_t kRows = 70'000;
  // A quarter of 70'000 is 17'500, so the matches lie at both ends of the list and at the quarter
  // marks, with one on either side of the first and third. A match lost or doubled at such a cut
  // would show in the id list.
  const std::vector<std::size_t> needles = {0, 1, 17'499, 17'500, 35'000, 52'499, 52'500, 69'999};
  Fixture f;
  f.items.reserve(kRows);
  for (std::size_t k = 0; k < kRows; ++k) {
    // Appended, not "T" + text: g++ 12 at -O3 warns falsely on that temporary.
    std::string id = "T";
    id += std::to_string(k);
    // Every row is one second older than the one before it. Newest first is then the stored order,
    // and the expected ids can be listed in the order of the needles.
    f.add(id, utc(2024, 3, 10) - std::int64_t(k), "note");
  }
  // The raw text still says "raw note", so these rows can be found through the message alone. The
  // "n" of "note" stays, which keeps them in the wide search's result.
  for (auto k : needles) f.items[k].message = "note " + std::to_string(k) + " NEEDLE";
  f.items[35'000].status = "error";
  auto ids_of = [](const TranscriptionListPresentation& p) {
    std::vector<std::string> out;
    for (auto* i : p.transcriptions) out.push_back(i->id);
    return out;
  };
  std::vector<std::string> all_needles, completed_needles;
  for (auto k : needles) {
    all_needles.push_back("T" + std::to_string(k));
    if (k != 35'000) completed_needles.push_back("T" + std::to_string(k));
  }
  TranscriptionListQuery wide, needle, completed;
  // Matches "note" in every row, so the held presentation contains the full list. As "needle"
  // contains "n", the rebuild below is a narrowing over all 70'000 held rows.
  wide.search_text = "n";
  needle.search_text = "needle";
  completed.search_text = "needle";
  completed.statuses = {FilterStatus::Completed};
  const kit::CivilDate today{2024, 3, 10};
  const auto held = TranscriptionListPresentation::build(f.items, wide, today);
  EXPECT_EQ(held.transcriptions.size(), kRows);
  EXPECT_EQ(ids_of(TranscriptionListPresentation::build(f.items, needle, today)), all_needles);
  EXPECT_EQ(ids_of(TranscriptionListPresentation::build(f.items, completed, today)), completed_needles);
  EXPECT_EQ(ids_of(TranscriptionListPresentation::rebuild(f.items, needle, today, held, wide)), all_needles);
}

TEST(TranscriptionList, FilterOptionsToggleAndChoose) {
  ZoneScope zone("UTC");
  Fixture f = sample();
  TranscriptionListQuery q;
  auto p = TranscriptionListPresentation::build(f.items, q, {2024, 3, 10});
  // Lists a section's options with a star on the selected ones. The query is captured by
  // reference, so every call shows its state at that moment.
  auto labels = [&](FilterSection s) {
    std::vector<std::string> out;
    for (const auto& o : filter_options(s, q, p)) out.push_back(o.label + (o.selected ? "*" : ""));
    return out;
  };
  EXPECT_EQ(labels(FilterSection::Date),
            (std::vector<std::string>{"Any time*", "Today", "Last 7 days", "Last 30 days"}));
  EXPECT_EQ(labels(FilterSection::Session),
            (std::vector<std::string>{"All*", "In a session", "Not in a session"}));
  // Status and Prompt have no entry for "all": an empty set shows as nothing selected. Date and
  // Session instead mark their first entry while they don't filter.
  EXPECT_EQ(labels(FilterSection::Status), (std::vector<std::string>{"Completed", "Failed"}));
  EXPECT_EQ(labels(FilterSection::Prompt),
            (std::vector<std::string>{"No Prompt", "Email", "email", "Summary"}));

  filter_options(FilterSection::App, q, p)[2].apply(q);  // Notes
  // A date option replaces the choice, so the star moves from "Any time" to "Today". An app option
  // is a toggle, and applying the same one twice leaves the set empty again.
  filter_options(FilterSection::Date, q, p)[1].apply(q);
  EXPECT_EQ(labels(FilterSection::App), (std::vector<std::string>{"Mail", "mail", "Notes*"}));
  EXPECT_EQ(labels(FilterSection::Date),
            (std::vector<std::string>{"Any time", "Today*", "Last 7 days", "Last 30 days"}));
  filter_options(FilterSection::App, q, p)[2].apply(q);  // toggled off again
  EXPECT_TRUE(q.source_apps.empty());
  filter_options(FilterSection::Prompt, q, p)[0].apply(q);
  EXPECT_EQ(q.prompts, (std::set<PromptFilterValue>{PromptFilterValue::no_prompt()}));
}

}  // namespace
}  // namespace tavrin::features::transcriptions::list_model
