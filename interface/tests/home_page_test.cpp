// The Home page on a real core: greeting, hint, usage, activity, top prompts
// and recent transcriptions, the minute tick across midnight, the page
// events and their gating, the responsive grid, and the gallery.

#include "interface/features/home/home_page.h"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>

#include "interface/features/home/activity_grid_view.h"
#include "interface/features/kit/stats/summary_item.h"
#include "interface/framework/window.h"
#include "interface/tests/usage_fixture.h"
#include "interface/tests/usage_pages_fixture.h"

namespace tavrin::features::home {
namespace {

using namespace std::chrono_literals;
using framework::Point;
using main_window::PageEvent;
using main_window::SidebarItem;
namespace pe = main_window::page_event;
using tavrin::testing::DashboardFixture;
using tavrin::testing::has_label;
using tavrin::testing::painted;
using tavrin::testing::ScopedTimeZone;

// 2025-06-04 (a Wednesday) at the given UTC time.
std::int64_t june4(int h, int m, int s) { return 1748995200 + h * 3600 + m * 60 + s; }

// Opens a window showing one HomePage over a state with a chosen history and wall clock. Tests
// alter the state or advance the clock, draw a frame, and then look at painted text, element
// bounds or the page events collected by listen(). The time zone has to be set before this is
// constructed, because the first frames already work out local days and hours.
struct HomeFixture : DashboardFixture {
  explicit HomeFixture(std::optional<tavrin_testing::DictationHistory> history, std::int64_t wall,
                       framework::Size size = {1100, 1800})
      : DashboardFixture(history, wall) {
    // The page needs a window to be created, so it is made on the first build. The check keeps the
    // same entity on later builds; otherwise each frame would start a new page and lose its range,
    // caches and timer.
    controls.open(size, [this](framework::Window& w, framework::App& a) -> framework::AnyElement {
      if (!page) {
        page = HomePage::create(state, w, a);
        listen(page);
      }
      return framework::view(page);
    });
    // Parts of the layout depend on a width measured in the frame before, so a second frame is
    // drawn to let the page settle.
    controls.frame();
  }
  framework::Window& w() { return *controls.w; }
  // An id absent from the window gives nullopt at the first step, and one without bounds gives it
  // at the second, so callers can test for absence directly.
  std::optional<framework::Bounds> find(const std::string& id) {
    auto global = w().global_id_for(framework::ElementId(id));
    if (!global) return std::nullopt;
    return w().bounds_of(*global);
  }
  // A failed ASSERT leaves this helper but not the calling test, and it needs a void return type.
  // Running until idle delivers the page events; no frame is drawn, so callers that look at the
  // picture must draw one.
  void click(const std::string& id) {
    auto b = find(id);
    ASSERT_TRUE(b) << id;
    controls.click(b->center());
    app().run_until_idle();
  }
  framework::Entity<HomePage> page;
};

tavrin_testing::DictationHistory year_until(std::int64_t end, int count = 2000) { return {count, end, 365}; }

TEST(HomePage, GreetingWordFollowsTheLocalHour) {
  // The rows sit on both sides of the limits: morning runs from 5:00 to 11:59:59, afternoon from
  // 12:00 to 16:59:59, and the remaining hours, midnight included, are evening.
  const std::pair<std::uint32_t, const char*> rows[] = {
      {11 * 3600 + 59 * 60 + 59, "morning"},  {12 * 3600, "afternoon"}, {17 * 3600, "evening"},
      {4 * 3600 + 59 * 60, "evening"},        {5 * 3600, "morning"},    {0, "evening"},
      {16 * 3600 + 59 * 60 + 59, "afternoon"}};
  for (auto [second, word] : rows) EXPECT_STREQ(HomePage::time_of_day(second), word) << second;
  ScopedTimeZone tz("Asia/Tokyo");
  HomeFixture f(std::nullopt, june4(2, 59, 59));  // 11:59:59 in Tokyo
  EXPECT_TRUE(has_label(f.w(), "Good morning."));
  // One second carries the clock over local noon, so the greeting has to change through the page's
  // own tick, with no change of state.
  f.advance(1s);
  f.controls.frame();
  EXPECT_TRUE(has_label(f.w(), "Good afternoon."));
}

TEST(HomePage, EmptyHistoryShowsHintGridAndEmptyStates) {
  ScopedTimeZone tz("UTC");
  HomeFixture f(std::nullopt, june4(9, 0, 0));
  EXPECT_TRUE(painted(f.w(), "Hold Right Ctrl or tap Alt Space to dictate. Alt D opens a session."));
  EXPECT_TRUE(painted(f.w(), "Start Dictating"));
  EXPECT_TRUE(painted(f.w(), "Hold Right Ctrl to dictate. Build a few recordings to unlock usage insights."));
  EXPECT_TRUE(painted(f.w(), "No transcriptions yet"));
  EXPECT_TRUE(painted(f.w(), "0 words in 18 weeks"));
  EXPECT_FALSE(f.find("usage-range"));
  auto grid = f.find("home-activity-grid");
  ASSERT_TRUE(grid);
  // Cells are 9 px with 3 px gaps, a pitch of 12. Eighteen weeks give 18 * 12 - 3 = 213 wide, and
  // seven days give 7 * 12 - 3 = 81 high.
  EXPECT_FLOAT_EQ(grid->size.width, 213);
  EXPECT_FLOAT_EQ(grid->size.height, 81);
  // The built-in prompts, never used, still rank.
  EXPECT_TRUE(painted(f.w(), "0 uses"));
  f.change_state([](state::AppState& s) { s.prompts.clear(); });
  f.controls.frame();
  EXPECT_TRUE(painted(f.w(), "No prompts yet"));
  EXPECT_TRUE(painted(f.w(), "Create prompts to see your most-used workflows here."));
}

TEST(HomePage, UsageAppearsWithTheFifthTranscriptionOfAnyStatus) {
  ScopedTimeZone tz("UTC");
  HomeFixture f(std::nullopt, june4(9, 0, 0));
  using tavrin::testing::item;
  // Four completed items of ten words each stay one short of the limit, so the usage section must
  // still be hidden.
  std::vector<tavrin_core::models::TranscriptionListItem> list;
  for (int i = 0; i < 4; ++i)
    list.push_back(item("T" + std::to_string(i), "2025-06-04 08:0" + std::to_string(i) + ":00+00:00",
                        tavrin::testing::words(10)));
  f.change_state([&](state::AppState& s) { s.transcriptions = list; });
  f.controls.frame();
  EXPECT_FALSE(f.find("usage-range"));
  EXPECT_TRUE(painted(f.w(), "Start Dictating"));
  // The failed item goes to the front because the list runs from newest to oldest. It counts
  // towards the five that unlock usage but not towards the figures: 40 words over 4 transcriptions
  // gives about 10. At 09:00 its 08:30 time reads as 30 minutes ago.
  list.insert(list.begin(), item("F", "2025-06-04 08:30:00+00:00", "failed", "error"));
  f.change_state([&](state::AppState& s) { s.transcriptions = list; });
  f.controls.frame();
  EXPECT_TRUE(f.find("usage-range"));
  EXPECT_TRUE(f.find("usage-chart"));
  EXPECT_FALSE(painted(f.w(), "Start Dictating"));
  EXPECT_TRUE(painted(f.w(), "40"));  // words of the completed four
  EXPECT_TRUE(painted(f.w(), "4"));
  EXPECT_TRUE(painted(f.w(), "~10"));
  EXPECT_TRUE(painted(f.w(), "30 minutes ago"));
  EXPECT_TRUE(painted(f.w(), "failed"));
}

TEST(HomePage, MinuteTickAtMidnightMovesTheDayOn) {
  ScopedTimeZone tz("America/New_York");
  // 23:59:30 on 3 June in New York.
  HomeFixture f(year_until(june4(3, 50, 0), 400), june4(3, 59, 30));
  // Reads the day from the key of the activity cache, which a drawn frame must have filled first.
  // A new day there shows that the grid was recomputed and not just repainted.
  const auto key_day = [&] { return f.page.read(f.app()).activity_cache.key()->today; };
  EXPECT_EQ(key_day(), (kit::CivilDate{2025, 6, 3}));
  // Clears any draw still pending from the set-up, so that needs_draw() below can be true only
  // because of the tick.
  f.controls.frame();
  // The clock now stands at 23:59:59, one second before the tick is due.
  f.advance(29s);
  EXPECT_FALSE(f.w().needs_draw());  // no tick before the minute
  f.advance(1s);
  EXPECT_TRUE(f.w().needs_draw());
  f.controls.frame();
  EXPECT_EQ(key_day(), (kit::CivilDate{2025, 6, 4}));
  EXPECT_TRUE(painted(f.w(), "10 minutes ago"));  // the newest row, ten minutes before midnight
  // The next tick comes a whole minute later.
  f.advance(59s);
  EXPECT_FALSE(f.w().needs_draw());
  f.advance(1s);
  EXPECT_TRUE(f.w().needs_draw());
  // Dropping the page drops its timer.
  f.controls.h.app->close_window(f.w());
  f.page = {};
  f.events_sub = {};
  f.app().run_until_idle();
  // Two more ticks would fall due in this time. There is nothing to expect; a timer still tied to
  // the dropped page would show itself here.
  f.advance(120s);
}

TEST(HomePage, EventsNavigateAndFollowTheHistorySwitch) {
  ScopedTimeZone tz("UTC");
  HomeFixture f(year_until(june4(8, 0, 0), 50), june4(9, 0, 0));
  const auto& first_prompt = f.s().prompts;
  ASSERT_FALSE(first_prompt.empty());
  const std::string newest = f.s().transcriptions.front().id;
  // Picks a prompt that is really on the page. The first one found is taken whatever its use, and
  // later ones replace it only if they have been used.
  std::string top_id;
  for (const auto& p : f.s().prompts)
    if (f.find("top-prompt-" + p.id) && (top_id.empty() || p.usage > 0)) top_id = p.id;
  ASSERT_FALSE(top_id.empty());

  f.click("Open Stats");
  f.click("Open Transcriptions");
  f.click("recent-transcription-" + newest);
  f.click("Open Prompts");
  f.click("top-prompt-" + top_id);
  // The five clicks must give exactly five events in the same order, and the row events carry the
  // id of the item clicked.
  EXPECT_EQ(f.events,
            (std::vector<PageEvent>{pe::Navigate{SidebarItem::Stats},
                                    pe::Navigate{SidebarItem::Transcriptions}, pe::OpenTranscription{newest},
                                    pe::Navigate{SidebarItem::Prompts}, pe::OpenPrompt{top_id}}));
  f.events.clear();
  f.change_state([](state::AppState& s) { s.settings.isTranscriptionsEnabled = false; });
  f.controls.frame();
  f.click("Open Stats");
  f.click("Open Transcriptions");
  f.click("recent-transcription-" + newest);
  f.click("Open Prompts");
  f.click("top-prompt-" + top_id);
  // With transcriptions switched off, the same five clicks still find their elements, but the
  // stats, transcriptions and recent-row clicks send nothing. The two prompt events do not depend
  // on the switch.
  EXPECT_EQ(f.events, (std::vector<PageEvent>{pe::Navigate{SidebarItem::Prompts}, pe::OpenPrompt{top_id}}));
}

TEST(HomePage, RangeChartHoverAndSettingsOpen) {
  ScopedTimeZone tz("UTC");
  HomeFixture f(year_until(june4(8, 0, 0), 3000), june4(9, 0, 0));
  auto chart = f.find("usage-chart");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(painted(f.w(), "Wed"));  // today's weekday ends the week
  // The pointer over the last slot shows its count above "words"; the band above the plot clears it.
  const Point last{chart->right() - 20, chart->top() + 80};
  f.controls.move(last);
  f.controls.frame();
  EXPECT_TRUE(painted(f.w(), "words"));
  // Just 3 px below the chart's top lies the band above the plot, so the pointer is inside the
  // element but over no slot.
  f.controls.move({last.x, chart->top() + 3});
  f.controls.frame();
  EXPECT_FALSE(painted(f.w(), "words"));
  // Month.
  auto month = f.find("usage-range");
  ASSERT_TRUE(month);
  // The range control is a single element here, so its last choice is reached by clicking 20 px in
  // from its right edge.
  f.controls.click({month->right() - 20, month->center().y});
  f.controls.frame();
  EXPECT_EQ(f.page.read(f.app()).range, stats::TimeRange::Month);
  EXPECT_TRUE(painted(f.w(), "Jul"));  // the oldest month, eleven before June
  // With the settings dialog open the chart does not react.
  f.change_state([](state::AppState& s) { s.settings_open = true; });
  f.controls.frame();
  // The bounds are looked up again because changing the range and opening the settings both redrew
  // the page.
  chart = f.find("usage-chart");
  f.controls.move({chart->right() - 20, chart->top() + 80});
  f.controls.frame();
  EXPECT_FALSE(painted(f.w(), "words"));
}

TEST(HomePage, GridHoverCaptionAndNarrowWidth) {
  ScopedTimeZone tz("UTC");
  HomeFixture f(year_until(june4(8, 0, 0), 3000), june4(9, 0, 0));
  auto grid = f.find("home-activity-grid");
  ASSERT_TRUE(grid);
  const auto summary = f.page.read(f.app()).activity_cache.value();
  EXPECT_TRUE(painted(f.w(), summary->summary()));
  // The caption must also reach assistive technology: one node has to carry both the label and the
  // summary as its value.
  bool exposed = false;
  for (const auto& n : f.w().accessibility_nodes())
    exposed |= n.props.label == "Recent activity" && n.props.value == summary->summary();
  EXPECT_TRUE(exposed);
  // Today is Wednesday: week 17, row 3.
  const auto& today = *summary->weeks[17][3];
  // Column 17 starts at 17 * 12 = 204 and row 3 at 36, and adding 4.5 lands in the middle of the 9
  // px cell.
  f.controls.move({grid->left() + 17 * 12 + 4.5f, grid->top() + 3 * 12 + 4.5f});
  f.controls.frame();
  EXPECT_TRUE(painted(f.w(), today.label));
  // The gap beside it, and an absent day after today.
  f.controls.move({grid->left() + 17 * 12 + 9.5f, grid->top() + 3 * 12 + 4.5f});
  f.controls.frame();
  EXPECT_TRUE(painted(f.w(), summary->summary()));
  // Row 5 is Friday 6 June, which has not come yet, so there is no cell and the caption falls back
  // to the summary.
  f.controls.move({grid->left() + 17 * 12 + 4.5f, grid->top() + 5 * 12 + 4.5f});
  f.controls.frame();
  EXPECT_TRUE(painted(f.w(), summary->summary()));
  // A narrow window hides the grid after one more frame; before it was measured it showed.
  f.w().resize({560, 1800}, 1);
  f.controls.frame();
  f.controls.frame();
  EXPECT_FALSE(f.find("home-activity-grid"));
  // Widening again also takes two frames: one to measure the new width, one to lay out with it.
  // Hiding the grid must not stop the measuring, or it could never return.
  f.w().resize({1100, 1800}, 1);
  f.controls.frame();
  f.controls.frame();
  EXPECT_TRUE(f.find("home-activity-grid"));
}

TEST(HomeActivityGrid, HitTest) {
  ScopedTimeZone tz("UTC");
  const auto grid = stats::ActivityGrid::create({}, {2025, 6, 4}, 0);
  struct Row {
    Point p;
    std::optional<GridCell> cell;
  };
  // A cell covers 9 px of each 12 px step, so 9 still hits and 9.5 falls in the gap. Points
  // slightly below zero must miss, though cutting -0.5 to an integer would give 0. Column 17, row
  // 3 is today; row 4 is tomorrow and absent, while column 18 and row 7 lie outside the grid.
  const Row rows[] = {
      {{0, 0}, GridCell{0, 0}},
      {{9, 9}, GridCell{0, 0}},
      {{9.5f, 0}, std::nullopt},
      {{12, 12}, GridCell{1, 1}},
      {{-1, 3}, std::nullopt},
      {{3, -0.5f}, std::nullopt},
      {{17 * 12 + 1, 3 * 12 + 1}, GridCell{17, 3}},
      {{17 * 12 + 1, 4 * 12 + 1}, std::nullopt},
      {{18 * 12 + 1, 1}, std::nullopt},
      {{1, 7 * 12 + 1}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(cell_at(grid, r.p), r.cell) << r.p.x << "," << r.p.y;
}

TEST(HomePage, AtTheSmallestWindowTheUsageLabelsStayInTheirCard) {
  ScopedTimeZone tz("Europe/Berlin");
  // Narrower than the page in a 700 px window beside the expanded sidebar.
  constexpr float kWidth = 400;
  HomeFixture f(year_until(june4(8, 0, 0), 400), june4(9, 30, 0), {kWidth, 1800});
  f.controls.frame();
  f.controls.frame();
  auto& w = *f.controls.w;
  // The label texts double as element ids, which is how each usage item is found.
  for (const char* label : {"words", "transcriptions", "words/transcription"}) {
    SCOPED_TRACE(label);
    const auto item = w.global_id_for(framework::ElementId(label));
    ASSERT_TRUE(item);
    const auto outer = w.bounds_of_global(*item);
    ASSERT_TRUE(outer);
    EXPECT_LE(outer->right(), kWidth);
    // Nothing of the label is drawn in the item's right padding: the
    // pixels there are those of the card at the label's height.
    const QImage img = f.controls.image();
    // The label is taken to fill the 12 rows that end 18 px above the item's bottom. Layout units
    // are used directly as pixel positions, which holds at a scale of 1.
    const int y0 = int(outer->bottom() - 18 - 12), y1 = int(outer->bottom() - 18);
    // The card colour is sampled near the item's top right corner, away from its texts, so the
    // check works with whatever theme is active.
    const QColor card = img.pixelColor(int(outer->right()) - 2, int(outer->top()) + 4);
    // Counts pixels that differ from the card in a strip 20 px wide and 12 high, ending 2 px short
    // of the item's right edge. A single one means that the label overflowed.
    int inked = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = int(outer->right() - 22); x < int(outer->right() - 2); ++x)
        inked += img.pixelColor(x, y) != card;
    EXPECT_EQ(inked, 0) << "the label runs into its item's padding";
  }
  // The picture reuses the page already laid out by the fixture, so it shows the state just
  // checked.
  f.controls.h.gallery("home-narrow", {kWidth, 1000},
                       [&](framework::Window&, framework::App&) { return framework::view(f.page); });
}

TEST(HomePage, Gallery) {
  ScopedTimeZone tz("Europe/Berlin");
  for (bool full : {false, true}) {
    // One run has no history and shows the hint and empty states; the other has 4000 dictations
    // and fills the usage, activity and recent sections.
    HomeFixture f(full ? std::optional(year_until(june4(8, 0, 0), 4000)) : std::nullopt, june4(9, 30, 0));
    auto files =
        f.controls.h.gallery(full ? "home-full" : "home-empty", {1000, 1750},
                             [&](framework::Window&, framework::App&) { return framework::view(f.page); });
    EXPECT_EQ(files.size(), 4u);
  }
}

}  // namespace
}  // namespace tavrin::features::home
