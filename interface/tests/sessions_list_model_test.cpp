// The sessions list model as tables: de-duplication, search, every filter
// with its date bounds, every sort, sections, displayed durations, the
// summary line and the chips; and the detail's presentation functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "interface/features/sessions/list_model.h"

namespace tavrin::features::sessions::list_model {
namespace {

using tavrin_core::support::UtcTime;

// Sets the process-wide TZ variable for as long as the object lives, so a test must keep it as a
// named local. The tzset calls make the C library read the variable again after each change. The
// destructor unsets TZ rather than bringing back an earlier value.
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

UtcTime at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return UtcTime(std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos));
}
// Plain arithmetic on whole days, so TZ has no part in it: utc(2024, 3, 10, 12) is 19792 days *
// 86400 + 43200 = 1710072000.
std::int64_t utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, int h = 0, int mi = 0) {
  return CivilDate{y, mo, d}.days_since_epoch() * 86400 + h * 3600 + mi * 60;
}

const std::int64_t kNoon = utc(2024, 3, 10, 12);  // "now" of the tables
// The same noon as a calendar date plus seconds into the day. Being fixed, it keeps the expected
// texts independent of the real clock.
const LocalTime kNow{{2024, 3, 10}, 12 * 3600};

// Holds the sessions and items one test works on. The builders return a reference to the element
// just added, which the next push_back on the same vector may invalidate, so tests change its
// fields before adding another.
struct Data {
  std::vector<Session> sessions;
  std::vector<Item> items;

  // The default title is built from s.id because id has already been moved from. An ended session
  // gets a stored duration of 60, which is unrelated to the 600 seconds between creation and
  // update; a live one gets neither an end nor a duration.
  Session& session(std::string id, std::int64_t updated, std::string title = "", bool ended = true) {
    Session s;
    s.id = std::move(id);
    s.title = title.empty() ? "Session " + s.id : std::move(title);
    s.createdAt = at(updated - 600);
    s.updatedAt = at(updated);
    if (ended) {
      s.endedAt = at(updated);
      s.duration = 60;
    }
    sessions.push_back(s);
    return sessions.back();
  }
  Item& item(std::string id, std::optional<std::string> session_id, std::string message = "text") {
    Item i;
    i.id = std::move(id);
    i.message = std::move(message);
    i.messageRaw = "raw";
    // Each further item is a second older than the one before: the first is created at kNoon, the
    // second at kNoon - 1.
    i.createdAt = at(kNoon - static_cast<std::int64_t>(items.size()));
    i.status = "completed";
    i.recording_duration = 10;
    i.session_id = std::move(session_id);
    items.push_back(i);
    return items.back();
  }
  // Chains the two steps under test, de-duplication and then filtering with sorting, and returns
  // the ids in display order, so one comparison checks both membership and order.
  std::vector<std::string> visible(const SessionListQuery& q, CivilDate today = kNow.date) const {
    auto deduped = sessions_by_most_recent_update(sessions);
    auto p = SessionListFilterPresentation::build(deduped, items, q, today);
    std::vector<std::string> out;
    for (auto* s : p.sessions) out.push_back(s->id);
    return out;
  }
};

using Ids = std::vector<std::string>;

TEST(SessionsListModel, DeduplicatesByExactIdKeepingTheLatestUpdate) {
  Data d;
  d.session("A", kNoon - 100, "old A");
  d.session("A", kNoon - 50, "new A");
  d.session("B", kNoon - 10, "first B");
  d.session("B", kNoon - 10, "second B");  // equal times: the later in the list
  d.session("a", kNoon - 200, "lower a");  // another session
  d.session("A", kNoon - 300, "older A");
  auto kept = sessions_by_most_recent_update(d.sessions);
  std::vector<std::string> titles;
  for (auto* s : kept) titles.push_back(s->title);
  // The winner for "A" is the middle entry in the list, so update time decides and position only
  // breaks ties. The result is ordered newest first: -10, -50, -200.
  EXPECT_EQ(titles, (Ids{"second B", "new A", "lower a"}));
  EXPECT_EQ(current_session(d.sessions, "A")->title, "new A");
  EXPECT_EQ(current_session(d.sessions, "B")->title, "second B");
  EXPECT_EQ(current_session(d.sessions, "nope"), nullptr);
}

TEST(SessionsListModel, SearchAndFilters) {
  // Date filters work on local calendar days. In a zone east of UTC, S6's 23:59 on March 9 would
  // already fall on March 10 and count as today.
  ZoneScope zone("UTC");
  Data d;
  d.session("S1", kNoon - 60, "Standup notes");                                  // today
  d.session("S2", utc(2024, 3, 4, 23, 59), "Planning");                          // 6 days back
  d.session("S3", utc(2024, 3, 3, 12), "Review", false);                         // 7 days back, in progress
  // 2024 is a leap year, so February 10 to March 10 is 29 days. The 30-day window is today plus
  // the 29 days before it.
  d.session("S4", utc(2024, 2, 10, 9), "Old one");                               // 29 days back
  d.session("S5", utc(2024, 2, 9, 9), "Older one");                              // 30 days back
  auto& s6 = d.session("S6", utc(2024, 3, 9, 23, 59), "Recorded today", false);  // updated yesterday
  // Created on March 10 but last updated on March 9: were the creation time considered, S6 would
  // show up under the Today filter.
  s6.createdAt = at(kNoon - 10);
  // The link "s1" differs in case from the session id "S1" and must still join them. T4 also
  // contains "budget" but has no session, so that search finds S1 alone.
  d.item("T1", "s1", "Quarterly budget").mode_name = "  Letter ";
  d.item("T2", "S2", "hello").source_app_name = " Mail ";
  // T3 is left out of summaries, yet search and filters must still see it. Its blank mode name
  // counts as no prompt, and "mail" stays a different app from T2's trimmed "Mail".
  auto& t3 = d.item("T3", "S3", "nothing");
  t3.use_for_session_summary = false;
  t3.source_app_name = "mail";
  t3.mode_name = "   ";
  d.item("T4", std::nullopt, "Quarterly budget loose");

  struct Case {
    const char* name;
    SessionListQuery query;
    Ids expected;
  };
  // Applies a change to a default query, so each case states only what differs from no filtering.
  auto q = [](auto f) {
    SessionListQuery query;
    f(query);
    return query;
  };
  const std::vector<Case> cases = {
      {"no query", {}, {"S1", "S6", "S2", "S3", "S4", "S5"}},
      {"spaces filter nothing",
       q([](auto& x) { x.search_text = "   "; }),
       {"S1", "S6", "S2", "S3", "S4", "S5"}},
      {"title, ignoring case", q([](auto& x) { x.search_text = " sTANDup "; }), {"S1"}},
      {"transcription text via a lower-case link", q([](auto& x) { x.search_text = "budget"; }), {"S1"}},
      {"prompt name", q([](auto& x) { x.search_text = "letter"; }), {"S1"}},
      {"app name, unsummarised transcription too", q([](auto& x) { x.search_text = "MAIL"; }), {"S2", "S3"}},
      {"today counts the last update only", q([](auto& x) { x.date_filter = DateFilter::Today; }), {"S1"}},
      {"last 7 days: 6 back in, 7 back out",
       q([](auto& x) { x.date_filter = DateFilter::Last7Days; }),
       {"S1", "S6", "S2"}},
      {"last 30 days: 29 back in, 30 back out",
       q([](auto& x) { x.date_filter = DateFilter::Last30Days; }),
       {"S1", "S6", "S2", "S3", "S4"}},
      {"in progress", q([](auto& x) { x.statuses = {StatusFilter::InProgress}; }), {"S6", "S3"}},
      {"completed", q([](auto& x) { x.statuses = {StatusFilter::Completed}; }), {"S1", "S2", "S4", "S5"}},
      {"both statuses",
       q([](auto& x) {
         // Values inside one filter are alternatives, so choosing both statuses gives the same
         // list as choosing none.
         x.statuses = {StatusFilter::InProgress, StatusFilter::Completed};
       }),
       {"S1", "S6", "S2", "S3", "S4", "S5"}},
      {"a named prompt, trimmed",
       q([](auto& x) { x.prompts = {PromptFilterValue::named("Letter")}; }),
       {"S1"}},
      {"no prompt: missing or blank names; empty sessions never",
       q([](auto& x) { x.prompts = {PromptFilterValue::no_prompt()}; }),
       {"S2", "S3"}},
      {"app names match exactly after trimming", q([](auto& x) { x.source_apps = {"Mail"}; }), {"S2"}},
      {"filters combine",
       q([](auto& x) {
         // Different filters must all hold: the apps allow S2 and S3, the status allows S3 and S6,
         // and only S3 is in both.
         x.source_apps = {"Mail", "mail"};
         x.statuses = {StatusFilter::InProgress};
       }),
       {"S3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(d.visible(c.query), c.expected) << c.name;

  // The options come from every session transcription, summarised or not; loose ones give none.
  auto deduped = sessions_by_most_recent_update(d.sessions);
  auto p = SessionListFilterPresentation::build(deduped, d.items, {}, kNow.date);
  // T2 without a mode name and T3 with a blank one share a single no-prompt option, which comes
  // ahead of the named ones.
  ASSERT_EQ(p.prompt_options.size(), 2u);
  EXPECT_EQ(p.prompt_options[0], PromptFilterValue::no_prompt());
  EXPECT_EQ(p.prompt_options[1], PromptFilterValue::named("Letter"));
  EXPECT_EQ(p.app_options, (Ids{"Mail", "mail"}));
  EXPECT_EQ(p.total_count, 6u);
}

TEST(SessionsListModel, SortOrdersWithTheirTies) {
  Data d;
  d.session("A", kNoon - 10, "beta").duration = 30;
  d.session("B", kNoon - 20, "Alpha").duration = std::nullopt;
  d.session("C", kNoon - 30, "alpha").duration = 0;
  d.session("D", kNoon - 5, "gamma").duration = 30;
  d.session("E", kNoon - 40, "Delta").duration = 90;
  // "c" and "C" both link to session C, giving it two transcriptions against one for E.
  d.item("1", "c");
  d.item("2", "C");
  d.item("3", "E");
  // If this one counted, A would tie with E at one and, being updated later, would move ahead of
  // it.
  d.item("4", "A").use_for_session_summary = false;
  struct Case {
    SortOption sort;
    Ids expected;
  };
  // Equal keys fall back to the newest update. By duration, D and A both have 30 and D is newer;
  // B's missing value ties with C's 0 and B is newer.
  const std::vector<Case> cases = {
      {SortOption::RecentlyUpdated, {"D", "A", "B", "C", "E"}},
      {SortOption::OldestUpdated, {"E", "C", "B", "A", "D"}},
      // Titles in lower case; equal ones newest update first.
      {SortOption::Title, {"B", "C", "A", "E", "D"}},
      // A missing duration sorts with 0.
      {SortOption::Duration, {"E", "D", "A", "B", "C"}},
      // Counted transcriptions only; A's one does not count.
      {SortOption::Transcriptions, {"C", "E", "D", "A", "B"}},
  };
  for (const auto& c : cases) {
    SessionListQuery q;
    q.sort = c.sort;
    EXPECT_EQ(d.visible(q), c.expected) << label(c.sort);
  }
}

TEST(SessionsListModel, DateSections) {
  // Berlin is an hour ahead of UTC on these dates, so 23:01 UTC on March 9 is already March 10
  // there. Grouping by UTC days would put the first two sessions together.
  ZoneScope zone("Europe/Berlin");
  Data d;
  // 00:01 and 23:59 local time on either side of midnight.
  d.session("today", utc(2024, 3, 9, 23, 1));
  d.session("yesterday", utc(2024, 3, 9, 22, 59));
  d.session("yesterday-early", utc(2024, 3, 9, 6));
  d.session("march", utc(2024, 3, 5, 10));
  // Flattens each section into "title: id id", so one comparison covers section order, titles and
  // the order of sessions inside.
  auto titles = [&](SortOption sort, const LocalTime& now) {
    auto deduped = sessions_by_most_recent_update(d.sessions);
    std::vector<std::string> out;
    for (const auto& s : sections(deduped, sort, now)) {
      out.push_back(s.title + ":");
      for (auto* x : s.sessions) out.back() += " " + x->id;
    }
    return out;
  };
  EXPECT_EQ(titles(SortOption::RecentlyUpdated, kNow),
            (Ids{"Today: today", "Yesterday: yesterday yesterday-early", "Mar 5, 2024: march"}));
  // The oldest-first sort reverses the sessions within a section as well as the sections
  // themselves.
  EXPECT_EQ(titles(SortOption::OldestUpdated, kNow),
            (Ids{"Mar 5, 2024: march", "Yesterday: yesterday-early yesterday", "Today: today"}));
  EXPECT_EQ(titles(SortOption::Title, kNow).size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test that ignores
  // the ids that follow.
  EXPECT_EQ(titles(SortOption::Title, kNow)[0].rfind("All Dictation Sessions:", 0), 0u);

  const std::vector<const Session*> none;
  // With no sessions a date sort yields no sections, while other sorts still yield their one
  // titled section, so callers cannot take an empty result as given.
  EXPECT_TRUE(sections(none, SortOption::RecentlyUpdated, kNow).empty());
  ASSERT_EQ(sections(none, SortOption::Duration, kNow).size(), 1u);
  EXPECT_EQ(sections(none, SortOption::Duration, kNow)[0].title, "All Dictation Sessions");

  // Calendar arithmetic across the year.
  EXPECT_EQ(section_title({2023, 12, 31}, {2024, 1, 1}), "Yesterday");
  EXPECT_EQ(section_title({2024, 2, 29}, {2024, 3, 1}), "Yesterday");
  EXPECT_EQ(section_title({2023, 12, 30}, {2024, 1, 1}), "Dec 30, 2023");
  EXPECT_EQ(section_title({2024, 1, 1}, {2024, 1, 1}), "Today");
}

TEST(SessionsListModel, DurationsCountsAndSummaryLine) {
  Data d;
  d.session("NEG", kNoon - 10).duration = -5;
  d.session("LIVE", kNoon - 20, "", false);
  // LIVE's time is 30.4 + 29.7 = 60.1. The 100 is left out with its unsummarised item, and the -3
  // adds nothing instead of lowering the sum to 57.1.
  d.item("1", "live").recording_duration = 30.4;
  d.item("2", "LIVE").recording_duration = 29.7;
  auto& off = d.item("3", "LIVE");
  off.recording_duration = 100;
  off.use_for_session_summary = false;
  d.item("4", "LIVE").recording_duration = -3;
  d.session("EMPTY", kNoon - 30, "", false);
  // Taken after the last session is added, since growth of the vector could leave this reference
  // dangling.
  const Session& live = d.sessions[1];

  EXPECT_EQ(duration_text(displayed_duration(d.sessions[0], d.items)), "00:00");
  EXPECT_EQ(duration_text(displayed_duration(live, d.items)), "01:00");
  EXPECT_EQ(duration_text(displayed_duration(d.sessions[2], d.items)), "00:00");
  auto deduped = sessions_by_most_recent_update(d.sessions);
  auto many = displayed_durations_by_session(deduped, d.items);
  // EMPTY has no items but still gets an entry.
  EXPECT_EQ(many.size(), 3u);
  EXPECT_DOUBLE_EQ(many.at("LIVE"), 60.1);
  const auto index = TranscriptionsBySession::build(d.items);
  EXPECT_DOUBLE_EQ(index.displayed_duration(live), 60.1);
  // Three, because the item with the negative time still counts as a transcription even though it
  // adds no duration.
  EXPECT_EQ(transcription_counts_by_session(d.items).at("LIVE"), 3u);
  EXPECT_EQ(index.count_of(live), 3u);
  // The live session adds nothing to the total: only stored durations count.
  auto summary = SessionListSummary::build(deduped, d.items);
  EXPECT_EQ(summary.text(), "3 sessions \u00B7 3 transcriptions \u00B7 00:00 total");

  struct Case {
    double seconds;
    const char* text;
  };
  // Seconds are rounded before being split, so 3599.6 becomes 3600 and gains an hours field. NaN
  // and negatives show as zero. 1e300 is held at the largest 64-bit integer, 9223372036854775807,
  // which is 2562047788015215 hours and 1807 seconds, or 30:07.
  for (auto [seconds, text] : std::vector<Case>{{3600, "1:00:00"},
                                                {3599.6, "1:00:00"},
                                                {3599, "59:59"},
                                                {59.4, "00:59"},
                                                {309, "05:09"},
                                                {3909, "1:05:09"},
                                                {0.5, "00:01"},
                                                {std::nan(""), "00:00"},
                                                {-1, "00:00"},
                                                {1e300, "2562047788015215:30:07"}})
    EXPECT_EQ(duration_text(seconds), text) << seconds;

  Data one;
  one.session("X", kNoon).duration = 42;
  one.item("1", "x");
  EXPECT_EQ(SessionListSummary::build(sessions_by_most_recent_update(one.sessions), one.items).text(),
            "1 session \u00B7 1 transcription \u00B7 00:42 total");
  // The item belongs to X, which is not in the given list, so it is not counted: the summary
  // covers only the sessions passed in.
  EXPECT_EQ(SessionListSummary::build(std::vector<const Session*>{}, one.items).text(),
            "0 sessions \u00B7 0 transcriptions \u00B7 00:00 total");
}

TEST(SessionsListModel, ChipsOptionsAndClearing) {
  SessionListQuery q;
  q.search_text = "x";
  q.sort = SortOption::Title;
  q.date_filter = DateFilter::Last7Days;
  q.statuses = {StatusFilter::InProgress, StatusFilter::Completed};
  q.prompts = {PromptFilterValue::named("beta"), PromptFilterValue::no_prompt(),
               PromptFilterValue::named("Alpha")};
  q.source_apps = {"zed", "Atom"};
  std::vector<std::string> chips;
  for (const auto& c : filter_chips(q)) chips.push_back(c.category + "=" + c.label);
  // Chips go by category, then by label with "No Prompt" first, whatever order the values were
  // added in. Completed therefore precedes In progress here, unlike in the option list below.
  EXPECT_EQ(chips, (Ids{"Date=Last 7 days", "Status=Completed", "Status=In progress", "Prompt=No Prompt",
                        "Prompt=Alpha", "Prompt=beta", "App=Atom", "App=zed"}));
  EXPECT_EQ(active_count(FilterSection::Date, q), 1u);
  EXPECT_EQ(active_count(FilterSection::Prompt, q), 3u);
  // One date, two statuses, three prompts and two apps make 8; the search text and the sort are
  // not filters.
  EXPECT_EQ(active_filter_count(q), 8u);

  // An empty presentation is enough here, as the status and date choices are fixed and do not come
  // from the sessions.
  SessionListFilterPresentation p;
  auto status = filter_options(FilterSection::Status, q, p);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].label, "In progress");
  EXPECT_TRUE(status[0].selected);
  // Applying a status option toggles it: In progress was selected, so it is removed and Completed
  // stays.
  status[0].apply(q);
  EXPECT_EQ(q.statuses, (std::set<StatusFilter>{StatusFilter::Completed}));
  auto dates = filter_options(FilterSection::Date, q, p);
  ASSERT_EQ(dates.size(), 4u);
  dates[0].apply(q);
  EXPECT_EQ(q.date_filter, DateFilter::AnyTime);

  SessionListQuery before = q;
  // Removing a chip whose value is not in the query must leave the query unchanged.
  q.remove_chip(chip_id::App{"not there"});
  EXPECT_EQ(q, before);
  q.remove_chip(chip_id::Prompt{PromptFilterValue::no_prompt()});
  EXPECT_EQ(q.prompts.size(), 2u);
  q.clear_filters();
  EXPECT_EQ(q.search_text, "x");
  EXPECT_EQ(q.sort, SortOption::Title);
  EXPECT_EQ(active_filter_count(q), 0u);
}

TEST(SessionsListModel, DetailPresentation) {
  ZoneScope zone("UTC");
  Data d;
  auto& s = d.session("S", utc(2024, 3, 6, 0, 30));
  s.createdAt = at(utc(2024, 3, 5, 15, 7));
  s.endedAt = at(utc(2024, 3, 6, 0, 30));
  d.item("old", "s", "first words").createdAt = at(utc(2024, 3, 5, 15, 8));
  d.item("new", "S", "second words").createdAt = at(utc(2024, 3, 5, 16, 0));
  auto& hidden = d.item("off", "S", "not summarised");
  hidden.createdAt = at(utc(2024, 3, 5, 15, 30));
  hidden.use_for_session_summary = false;
  d.item("other", "T", "elsewhere");

  auto rows = session_transcriptions(d.items, s);
  std::vector<std::string> ids;
  for (auto* r : rows) ids.push_back(r->id);
  // Items were added oldest first, so this newest-first order comes from their creation times. The
  // unsummarised item is listed too, and the one linked to "T" is not.
  EXPECT_EQ(ids, (Ids{"new", "off", "old"}));
  // The end shows only a clock time although it falls on the next day. U+202F is the narrow
  // no-break space before AM and PM, and an ordinary space would not compare equal.
  EXPECT_EQ(run_times_text(s), "Started Mar 5, 2024 at 3:07\u202FPM \u00B7 Ended 12:30\u202FAM");
  // A copy, so that s keeps its end for the last check. Without an end, the text falls back to the
  // update time.
  Session live = s;
  live.endedAt.reset();
  live.updatedAt = at(utc(2024, 3, 5, 12, 0));
  EXPECT_EQ(run_times_text(live), "Started Mar 5, 2024 at 3:07\u202FPM \u00B7 Last updated 12:00\u202FPM");
  EXPECT_EQ(row_meta(1, live), "1 transcription \u00B7 Updated 12:00\u202FPM");
  EXPECT_EQ(row_meta(0, s), "0 transcriptions \u00B7 Updated 12:30\u202FAM");

  struct Case {
    const char* search;
    std::size_t shown;
    const char* text;
  };
  // A blank search counts as none and gives the plain total. "WORDS" ignores case and matches
  // "first words" and "second words", hence 2 of 3.
  for (auto [search, shown, text] : std::vector<Case>{{"", 3, "3 transcriptions"},
                                                      {"  ", 3, "3 transcriptions"},
                                                      {"WORDS", 2, "2 of 3 transcriptions"},
                                                      {"summarised", 1, "1 of 3 transcriptions"},
                                                      {"zzz", 0, "0 of 3 transcriptions"}}) {
    auto list = SessionTranscriptionList::build(rows, search);
    EXPECT_EQ(list.transcriptions.size(), shown) << search;
    EXPECT_EQ(list.summary_text(), text) << search;
  }
  std::vector<const Item*> single{rows[0]};
  EXPECT_EQ(SessionTranscriptionList::build(single, "").summary_text(), "1 transcription");
  // Singular or plural follows the total, not the number shown: 0 of 1 still reads
  // "transcription".
  EXPECT_EQ(SessionTranscriptionList::build(single, "nope").summary_text(), "0 of 1 transcription");
}

}  // namespace
}  // namespace tavrin::features::sessions::list_model
