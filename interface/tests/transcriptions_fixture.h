#pragma once
// The Transcriptions page in a window on a real core and store, with the
// injected wall clock, the toolkit's confirmation dialog and menus.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/db/database.h"
#include "interface/app/state.h"
#include "interface/features/transcriptions/page.h"
#include "interface/tests/list_controls_fixture.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/stored_transcriptions.h"
#include "testing/threads.h"

namespace tavrin::features::transcriptions::testing_stand {

namespace fw = framework;
namespace models = tavrin_core::models;
using namespace std::chrono_literals;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using testing::click_id;

constexpr std::int64_t kNow = 1'710'000'000;  // 2024-03-09 16:00 UTC

struct PageStand {
  testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  fw::Entity<state::AppState> state;
  fw::Entity<TranscriptionsPage> page;
  Window* w = nullptr;
  std::vector<PageEvent> events;
  fw::Subscription events_sub;
  std::int64_t now = kNow;

  explicit PageStand(bool dark = false) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    h.app->set_global(theme::Theme::for_appearance(dark));
    h.app->set_global(WallClock{[this] { return now; }});
    ui::confirmation_dialog::install(*h.app);
    ui::menu_list::bind_keys(*h.app);
    gate = app::PostGate::open(*h.app);
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    EXPECT_TRUE(pump([&] { return !s().loading() && !s().prompts.empty(); }));
  }
  ~PageStand() {
    pump([&] { return !s().loading(); }, 10s);
    gate->close();
  }
  const state::AppState& s() { return state.read(*h.app); }
  const TranscriptionsPage& p() { return page.read(*h.app); }
  template <class F>
  void update(F fn) {
    page.update(*h.app, [&](TranscriptionsPage& pg, Context<TranscriptionsPage>& cx) { fn(pg, cx); });
    frame();
  }
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          if (w) testing::settle(*h.app, *w);
          return done();
        },
        limit);
  }
  void frame() {
    if (w) testing::settle(*h.app, *w);
  }
  // Moves the injected clock through the animations.
  void advance(std::chrono::milliseconds by) {
    h.app->advance_clock(by);
    w->refresh();
    frame();
  }
  std::filesystem::path database() const {
    return home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  }
  // Stores a dictation made `ago` seconds before now; waits until AppState has it.
  std::string add(std::string message, std::int64_t ago, std::string status = "completed") {
    auto t = models::Transcription::create(std::move(message), "raw");
    t.createdAt = tavrin_core::support::UtcTime(std::chrono::seconds(now - ago));
    t.status = std::move(status);
    t.recording_duration = 5;
    const std::size_t before = s().transcriptions.size();
    EXPECT_TRUE(core->save_transcription(t));
    EXPECT_TRUE(pump([&] { return s().transcriptions.size() == before + 1; }));
    return t.id;
  }
  // `count` generated rows ("B-000001" ...), newest last-numbered first.
  void add_many(int count) {
    ASSERT_TRUE(tavrin_testing::add_transcription_rows(database(), 1, count).has_value());
    core->emit(tavrin_core::events::DataChanged{models::DataTable::Transcriptions});
    ASSERT_TRUE(pump([&] { return s().transcriptions.size() >= static_cast<std::size_t>(count); }, 20s));
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> out;
    const auto listed = core->list_transcription_items();
    for (auto& t : listed.value()) out.push_back(t.id);
    return out;
  }
  fw::AnyElement root(Window& win, App& app) {
    if (!page) {
      page = TranscriptionsPage::create(state, win, app);
      events_sub = app.subscribe<PageEvent>(page, [this](App&, const PageEvent& e) { events.push_back(e); });
    }
    auto r = fw::div().size_full().bg(theme::ActiveTheme::theme(app).colors.background).child(fw::view(page));
    if (auto layer = ui::menu_list::layer(win, app)) std::move(r).child(std::move(*layer));
    return r;
  }
  Window& open(fw::Size size = {900, 700}) {
    w = &h.open(size, [this](Window& win, App& app) { return root(win, app); });
    frame();
    return *w;
  }
  std::size_t built_rows() {
    return std::min(p().visible_limit, page.update(*h.app, [&](TranscriptionsPage& pg, auto& cx) {
      return pg.presentation(cx.app()).transcriptions.size();
    }));
  }
  void scroll_to_bottom() {
    auto handle = p().scroll_handle.scroll_handle();
    handle.set_offset({0, handle.max_offset().y});
    w->refresh();
    frame();
  }
  // Answers the open confirmation with the button at `index`.
  void answer(std::size_t index) {
    frame();
    ASSERT_TRUE(w->has_prompt());
    ASSERT_TRUE(click_id(*w, fw::ElementId("confirmation-dialog-button", index)));
    h.app->advance_clock(300ms);
    h.app->run_until_idle();
    frame();
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (auto& e : events)
      if (auto* t = std::get_if<main_window::page_event::Toast>(&e)) out.push_back(t->message);
    return out;
  }
};

}  // namespace tavrin::features::transcriptions::testing_stand
