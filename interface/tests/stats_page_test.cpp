// The Stats page on a real core: the empty state, the hero plate with its
// 35-day card, the chart, the metric strip, the top applications, the memo
// of the snapshot, and the gallery.

#include "interface/features/stats/stats_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "interface/features/kit/app_icon.h"
#include "interface/features/kit/stats/format.h"
#include "interface/framework/window.h"
#include "interface/tests/usage_fixture.h"
#include "interface/tests/usage_pages_fixture.h"

namespace tavrin::features::stats {
namespace {

using namespace std::chrono_literals;
using framework::Point;
using tavrin::testing::DashboardFixture;
using tavrin::testing::has_label;
using tavrin::testing::item;
using tavrin::testing::painted;
using tavrin::testing::ScopedTimeZone;
using tavrin::testing::words;

constexpr std::int64_t kJune4 = 1748995200;  // 2025-06-04 00:00 UTC

struct StatsFixture : DashboardFixture {
  explicit StatsFixture(std::optional<tavrin_testing::DictationHistory> history,
                        framework::Size size = {1100, 1300})
      : DashboardFixture(history, kJune4 + 9 * 3600) {
    controls.open(size, [this](framework::Window& w, framework::App& a) -> framework::AnyElement {
      if (!page) page = StatsPage::create(state, w, a);
      return framework::view(page);
    });
    controls.frame();
    controls.frame();
  }
  framework::Window& w() { return *controls.w; }
  std::optional<framework::Bounds> find(const framework::ElementId& id) {
    auto global = w().global_id_for(id);
    if (!global) return std::nullopt;
    return w().bounds_of(*global);
  }
  void set_list(std::vector<tavrin_core::models::TranscriptionListItem> list) {
    change_state([&](state::AppState& s) { s.transcriptions = std::move(list); });
    controls.frame();
    controls.frame();
  }
  framework::Entity<StatsPage> page;
};

TEST(StatsPage, OnlyFailedTranscriptionsShowTheEmptyState) {
  ScopedTimeZone tz("UTC");
  StatsFixture f(std::nullopt);
  EXPECT_TRUE(painted(f.w(), "No stats yet"));
  f.set_list({item("a", "2025-06-04 08:00:00+00:00", words(12), "error")});
  EXPECT_TRUE(painted(f.w(), "No stats yet"));
  EXPECT_TRUE(
      painted(f.w(), "Create a few transcriptions to see word activity, time saved, and app usage trends."));
  EXPECT_FALSE(f.find("word-activity-chart"));
  f.set_list({item("a", "2025-06-04 08:00:00+00:00", "one")});
  EXPECT_FALSE(painted(f.w(), "No stats yet"));
  EXPECT_TRUE(has_label(f.w(), "1 word."));
  EXPECT_TRUE(painted(f.w(), "No source data yet"));
  EXPECT_TRUE(
      painted(f.w(),
              "Enable source tracking and new transcriptions will appear here. Source app names stay on "
              "your devices."));
  f.set_list({item("a", "2025-06-04 08:00:00+00:00", "")});
  EXPECT_TRUE(has_label(f.w(), "0 words."));
}

TEST(StatsPage, FullHistoryFiguresAndTopApps) {
  ScopedTimeZone tz("America/Los_Angeles");
  StatsFixture f(tavrin_testing::DictationHistory{3000, kJune4 + 8 * 3600, 365});
  const auto snapshot = f.page.read(f.app()).cache.value();
  EXPECT_TRUE(has_label(f.w(), grouped(snapshot->total_words) + " words."));
  EXPECT_TRUE(painted(f.w(), "About " + snapshot->time_saved + " you didn't spend typing."));
  for (const auto& m : snapshot->metrics) EXPECT_TRUE(painted(f.w(), m.value)) << m.label;
  // Six applications in the history, one without any source: five rows, the editor first.
  ASSERT_EQ(snapshot->top_apps.size(), 5u);
  for (const auto& a : snapshot->top_apps) EXPECT_TRUE(painted(f.w(), a.name));
  EXPECT_TRUE(painted(f.w(), "Last 35 days"));
  EXPECT_TRUE(f.find("word-activity-chart"));
  EXPECT_TRUE(painted(f.w(), "Jul"));  // Month is the first range
  // The leading app fills its track; the others are proportional.
  auto track0 = f.find(framework::ElementId("top-app-share", 0));
  auto fill0 = f.find(framework::ElementId("top-app-fill", 0));
  auto fill1 = f.find(framework::ElementId("top-app-fill", 1));
  ASSERT_TRUE(track0 && fill0 && fill1);
  EXPECT_FLOAT_EQ(fill0->size.width, track0->size.width);
  EXPECT_NEAR(
      fill1->size.width / fill0->size.width,
      static_cast<float>(snapshot->top_apps[1].words) / static_cast<float>(snapshot->top_apps[0].words),
      0.01);
}

TEST(StatsPage, ActivityCardHoverAndNarrowWidths) {
  ScopedTimeZone tz("UTC");
  StatsFixture f(tavrin_testing::DictationHistory{3000, kJune4 + 8 * 3600, 365});
  auto today = f.find(framework::ElementId(34));
  auto before = f.find(framework::ElementId(33));
  ASSERT_TRUE(today && before);
  const auto& snap = *f.page.read(f.app()).cache.value();
  f.controls.move(before->center());
  EXPECT_TRUE(painted(f.w(), day_label(snap.activity[33].date, snap.activity[33].words)));
  // Straight on to the next cell: its label, whichever of leave and enter came first.
  f.controls.move(today->center());
  EXPECT_TRUE(painted(f.w(), day_label(snap.activity[34].date, snap.activity[34].words)));
  f.controls.move({today->right() + 40, today->center().y + 200});
  EXPECT_TRUE(painted(f.w(), "Last 35 days"));
  // The metric strip fits on one row here; a narrow page splits it three and two and hides the card.
  const auto time_saved = f.find("Time Saved"), active = f.find("Active Days");
  ASSERT_TRUE(time_saved && active);
  EXPECT_FLOAT_EQ(time_saved->top(), active->top());
  f.w().resize({470, 1300}, 1);
  f.controls.frame();
  f.controls.frame();
  EXPECT_FALSE(f.find(framework::ElementId(34)));
  EXPECT_TRUE(has_label(f.w(), grouped(snap.total_words) + " words."));
  const auto split_saved = f.find("Time Saved"), split_active = f.find("Active Days");
  ASSERT_TRUE(split_saved && split_active);
  EXPECT_GT(split_active->top(), split_saved->top());
}

TEST(StatsPage, ZeroWordTopAppsKeepMinimalFills) {
  ScopedTimeZone tz("UTC");
  StatsFixture f(std::nullopt);
  std::vector<tavrin_core::models::TranscriptionListItem> list;
  for (const char* name : {"Alpha", "Beta"}) {
    auto t = item(name, "2025-06-04 08:00:00+00:00", "");
    t.source_app_name = name;
    list.push_back(t);
  }
  list[0].source_app_path = "/usr/share/applications/alpha.desktop";
  f.set_list(list);
  EXPECT_TRUE(painted(f.w(), "1 transcription"));
  for (int i : {0, 1}) {
    auto fill = f.find(framework::ElementId("top-app-fill", static_cast<std::uint64_t>(i)));
    ASSERT_TRUE(fill);
    EXPECT_FLOAT_EQ(fill->size.width, 4);
  }
  // The row with a desktop entry asks the core for that application's icon;
  // the one without shows the glyph tile.
  const auto* cache = f.app().try_global<kit::AppIconImages>();
  ASSERT_TRUE(cache) << "no icon was asked for";
  const auto& icons = cache->images;
  EXPECT_TRUE(icons.contains("/usr/share/applications/alpha.desktop"));
  EXPECT_EQ(icons.size(), 1u);
  EXPECT_TRUE(f.pump([&] {
    return icons.at("/usr/share/applications/alpha.desktop").state != kit::AppIconImage::State::Loading;
  })) << "the icon lookup never ended";
}

TEST(StatsPage, SnapshotIsRecomputedOnlyForANewKey) {
  ScopedTimeZone tz("UTC");
  StatsFixture f(tavrin_testing::DictationHistory{200, kJune4 + 8 * 3600, 30});
  const auto current = [&] { return f.page.read(f.app()).cache.value(); };
  const auto first = current();
  // Hover, an unrelated state change and an older row's edit keep the snapshot.
  f.controls.move({300, 300});
  f.change_state([](state::AppState& s) {
    s.input_level_db = -20;
    s.transcriptions.back().message = s.transcriptions.back().message.str() + " more words here";
  });
  f.controls.frame();
  EXPECT_EQ(current().get(), first.get());
  // A new dictation at the head changes it.
  f.change_state([](state::AppState& s) {
    s.transcriptions.insert(s.transcriptions.begin(), item("new", "2025-06-04 08:30:00+00:00", words(7)));
  });
  f.controls.frame();
  EXPECT_NE(current().get(), first.get());
  // The new figures also take in the older row's edit.
  EXPECT_EQ(current()->total_words, first->total_words + 7 + 3);
}

TEST(StatsPage, Gallery) {
  ScopedTimeZone tz("Europe/Berlin");
  for (bool full : {false, true}) {
    StatsFixture f(full ? std::optional(tavrin_testing::DictationHistory{4000, kJune4 + 8 * 3600, 365})
                        : std::nullopt);
    auto files = f.controls.h.gallery(
        full ? "stats-full" : "stats-empty", {1000, full ? 1250.f : 420.f},
        [&](framework::Window&, framework::App&) { return framework::view(f.page); },
        [&](framework::Window& w) {
          // Captured with every app icon's lookup answered, not while loading.
          EXPECT_TRUE(f.pump([&] {
            const auto* icons = f.app().try_global<kit::AppIconImages>();
            return !icons || std::ranges::none_of(icons->images, [](const auto& entry) {
              return entry.second.state == kit::AppIconImage::State::Loading;
            });
          }));
          w.draw();
        });
    EXPECT_EQ(files.size(), 4u);
  }
}

}  // namespace
}  // namespace tavrin::features::stats
