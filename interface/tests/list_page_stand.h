#pragma once
// A list page (Sessions, Transcriptions) in a window on a real core and
// store, with the injected wall clock, the toolkit's confirmation dialog and
// menus; the page's own stand adds how its rows are stored.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/kit/page_event.h"
#include "interface/tests/core_and_state.h"
#include "interface/tests/list_controls_fixture.h"
#include "interface/theme/theme.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "testing/threads.h"

namespace tavrin::testing {

inline constexpr std::int64_t kListNow = 1'710'000'000;  // 2024-03-09 16:00 UTC

template <class Page>
struct ListPageStand : CoreAndState {
  // Opens the core on the stand's home; may first set up more of the app.
  using OpenCore = std::function<Opened(framework::App&, const tavrin_testing::CoreHome&)>;

  framework::Entity<Page> page;
  framework::Window* w = nullptr;
  std::vector<features::main_window::PageEvent> events;
  framework::Subscription events_sub;
  std::int64_t now = kListNow;

  ListPageStand(bool dark, const OpenCore& open_core) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    h.app->set_global(theme::Theme::for_appearance(dark));
    h.app->set_global(features::kit::WallClock{[this] { return now; }});
    ui::confirmation_dialog::install(*h.app);
    ui::menu_list::bind_keys(*h.app);
    start([&] { return open_core(*h.app, home); });
    EXPECT_TRUE(pump([&] { return !s().loading() && !s().prompts.empty(); }));
  }
  ~ListPageStand() {
    using namespace std::chrono_literals;
    pump([&] { return !s().loading(); }, 10s);
    gate->close();
  }
  ListPageStand(const ListPageStand&) = delete;
  ListPageStand& operator=(const ListPageStand&) = delete;

  const state::AppState& s() { return state.read(*h.app); }
  const Page& p() { return page.read(*h.app); }
  // Runs fn(page, cx) in an update of the page, then lets the window settle;
  // returns what fn returns.
  template <class F>
  auto update(F fn) {
    using Cx = framework::Context<Page>;
    if constexpr (std::is_void_v<decltype(fn(std::declval<Page&>(), std::declval<Cx&>()))>) {
      page.update(*h.app, [&](Page& pg, Cx& cx) { fn(pg, cx); });
      frame();
    } else {
      auto out = page.update(*h.app, [&](Page& pg, Cx& cx) { return fn(pg, cx); });
      frame();
      return out;
    }
  }
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          if (w) settle(*h.app, *w);
          return done();
        },
        limit);
  }
  void frame() {
    if (w) settle(*h.app, *w);
  }
  // Moves the injected clock through the animations.
  void advance(std::chrono::milliseconds by) {
    h.app->advance_clock(by);
    w->refresh();
    frame();
  }

  // The main window's side panel width.
  static constexpr float kSidePanelWidth = 280;
  framework::AnyElement root(framework::Window& win, framework::App& app) {
    if (!page) {
      page = Page::create(state, win, app);
      events_sub = app.subscribe<features::main_window::PageEvent>(
          page, [this](framework::App&, const features::main_window::PageEvent& e) { events.push_back(e); });
    }
    auto r =
        framework::div()
            .size_full()
            .flex_row()
            .bg(theme::ActiveTheme::theme(app).colors.background)
            .child(framework::div().flex_1().min_w(framework::px(0)).h_full().child(framework::view(page)));
    // The page's side panel beside it, as the main window shows it.
    if constexpr (requires(const Page& p) { p.right_panel(app); })
      if (auto panel = page.read(app).right_panel(app))
        std::move(r).child(framework::div()
                               .id("right-panel")
                               .w(framework::px(kSidePanelWidth))
                               .h_full()
                               .flex_shrink_0()
                               .bg(theme::ActiveTheme::theme(app).colors.surface)
                               .child(panel->render(win, app)));
    if (auto layer = ui::menu_list::layer(win, app)) std::move(r).child(std::move(*layer));
    return r;
  }
  framework::Window& open(framework::Size size = {900, 700}) {
    w = &h.open(size, [this](framework::Window& win, framework::App& app) { return root(win, app); });
    frame();
    return *w;
  }
  // Answers the open confirmation with the button at `index`.
  void answer(std::size_t index) {
    using namespace std::chrono_literals;
    frame();
    ASSERT_TRUE(w->has_prompt());
    ASSERT_TRUE(click_id(*w, framework::ElementId("confirmation-dialog-button", index)));
    h.app->advance_clock(300ms);
    h.app->run_until_idle();
    frame();
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (auto& e : events)
      if (auto* t = std::get_if<features::main_window::page_event::Toast>(&e)) out.push_back(t->message);
    return out;
  }
};

}  // namespace tavrin::testing
