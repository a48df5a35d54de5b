// A main window with nothing moving draws no frame and fires no timer: each
// still page is opened, left to rest, and then watched over idle turns of
// the clock and the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/db/database.h"
#include "interface/features/main_window/hosted_view.h"
#include "interface/features/main_window/page.h"
#include "interface/features/settings/settings_view.h"
#include "interface/tests/main_window_fixture.h"
#include "testing/stored_transcriptions.h"

namespace tavrin::features::main_window {
namespace {

using namespace std::chrono_literals;
using testing::MainWindowFixture;

struct StillWindow : ::testing::Test, MainWindowFixture {
  StillWindow() {
    install_views(app(), {.settings =
                              [](const framework::Entity<state::AppState>& state, framework::Window& window,
                                 framework::App& app) {
                                auto view = settings::SettingsView::create(state, window, app);
                                return hosted(view, &settings::SettingsView::surface);
                              },
                          .onboarding = {}});
  }

  void store_rows(int count) {
    const auto database = home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
    ASSERT_TRUE(tavrin_testing::add_transcription_rows(database, 1, count).has_value());
    core->emit(tavrin_core::events::DataChanged{tavrin_core::models::DataTable::Transcriptions});
    ASSERT_TRUE(pump([&] { return s().transcriptions.size() >= static_cast<std::size_t>(count); }));
  }

  struct Idle {
    std::uint64_t frames = 0, timers = 0;
  };
  // Frames drawn and timers fired over `turns` turns of 100 ms each, after
  // the window has rested.
  Idle idle(int turns) {
    rest();
    const auto frames = w->frame_count();
    const auto timers = app().fired_timers();
    for (int i = 0; i < turns; ++i) {
      app().advance_clock(std::chrono::duration_cast<framework::Duration>(100ms));
      app().run_until_idle();
      if (w->needs_draw()) w->draw();
      app().run_until_idle();
    }
    return {w->frame_count() - frames, app().fired_timers() - timers};
  }
};

TEST_F(StillWindow, EveryStillPageDrawsNoFrameAndFiresNoTimer) {
  store_rows(300);
  open_window();
  for (const std::string page : {"Transcriptions", "Sessions", "Prompts", "Apps", "Dictionary"}) {
    click("sidebar-" + page);
    ASSERT_EQ(title(view().current_page().kind()), page);
    const Idle after = idle(30);
    EXPECT_EQ(after.frames, 0u) << page;
    EXPECT_EQ(after.timers, 0u) << page;
  }
  click("sidebar-settings");
  ASSERT_TRUE(s().settings_open);
  const Idle after = idle(30);
  EXPECT_EQ(after.frames, 0u) << "Settings";
  EXPECT_EQ(after.timers, 0u) << "Settings";
}

// The same on a platform window, through the Qt event loop's own turns.
TEST_F(StillWindow, AStillPlatformWindowDrawsNoFrameBetweenEventLoopTurns) {
  store_rows(300);
  w = &h.open(
      {1250, 820},
      [this](framework::Window& window, framework::App& app) -> framework::AnyElement {
        if (!main) main = MainWindow::create(s().snapshot.is_onboarding, state, window, app);
        return framework::view(main);
      },
      true);
  ASSERT_TRUE(testing::process_events_until(app(), [&] { return w->frame_count() > 1; }));
  click("sidebar-Transcriptions");
  rest();
  // Whatever the last input asked for is drawn first.
  testing::process_events_until(
      app(), [&] { return !w->needs_draw(); }, 2000);
  const auto frames = w->frame_count();
  const auto timers = app().fired_timers();
  int turns = 0;
  testing::process_events_until(app(), [&] { return ++turns > 50; });
  EXPECT_EQ(w->frame_count(), frames);
  EXPECT_EQ(app().fired_timers(), timers);
  EXPECT_FALSE(w->needs_draw());
}

}  // namespace
}  // namespace tavrin::features::main_window
