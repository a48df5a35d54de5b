#pragma once
// The Sessions page in a window on a real core and store (with the licence
// stored and the loopback summary service), the injected wall clock, the
// toolkit's confirmation dialog and menus. Sessions and their utterances are
// written through the store's session calls, as the dictation controller
// writes them.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/db/database.h"
#include "core/tests/app_speech_test_support.h"
#include "interface/app/state.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/transcriptions/local_time.h"
#include "interface/tests/list_controls_fixture.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/summary_service.h"
#include "testing/threads.h"

namespace tavrin::features::sessions::testing_stand {

namespace fw = framework;
namespace models = tavrin_core::models;
using namespace std::chrono_literals;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using testing::click_id;
using testing::find_bounds;
using testing::shows_text;
using tavrin_core::support::UtcTime;

constexpr std::int64_t kNow = 1'710'000'000;  // 2024-03-09 16:00 UTC

inline UtcTime unix_time(std::int64_t s) { return UtcTime(std::chrono::seconds(s)); }

// Types `s` into the focused input, one key at a time.
inline void type(Window& w, const std::string& s) {
  for (char ch : s) w.dispatch_key_down({fw::Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
}

struct SessionsStand {
  testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  tavrin_testing::SummaryService summaries;
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  fw::Entity<state::AppState> state;
  fw::Entity<SessionsPage> page;
  Window* w = nullptr;
  std::vector<PageEvent> events;
  fw::Subscription events_sub;
  std::int64_t now = kNow;

  explicit SessionsStand(bool dark = false) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    h.app->set_global(theme::Theme::for_appearance(dark));
    h.app->set_global(transcriptions::WallClock{[this] { return now; }});
    ui::confirmation_dialog::install(*h.app);
    ui::menu_list::bind_keys(*h.app);
    ui::text_input::bind_keys(*h.app);
    summaries.answer_summary("Budget review", "The team agreed on the quarterly budget.", {"budget"}, {}, 0.9);
    gate = app::PostGate::open(*h.app);
    auto opened = tavrin_core::app::open_speech_core(home, summaries.base_url());
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate);
    EXPECT_TRUE(pump([&] { return !s().loading() && !s().prompts.empty(); }));
  }
  ~SessionsStand() {
    pump([&] { return !s().loading(); }, 10s);
    gate->close();
  }
  const state::AppState& s() { return state.read(*h.app); }
  const SessionsPage& p() { return page.read(*h.app); }
  const tavrin_core::db::Database& db() { return core->database(); }
  template <class F>
  auto update(F fn) {
    if constexpr (std::is_void_v<decltype(fn(std::declval<SessionsPage&>(), std::declval<Context<SessionsPage>&>()))>) {
      page.update(*h.app, [&](SessionsPage& pg, Context<SessionsPage>& cx) { fn(pg, cx); });
      frame();
    } else {
      auto out = page.update(*h.app, [&](SessionsPage& pg, Context<SessionsPage>& cx) { return fn(pg, cx); });
      frame();
      return out;
    }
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

  // A session started `ago` seconds before now and last updated `updated_ago`
  // before now; ended (with its duration) unless `in_progress`.
  std::string add_session(std::string title, std::int64_t ago, std::int64_t updated_ago, bool in_progress = false,
                          double duration = 0) {
    const std::string id = models::new_id();
    std::optional<tavrin_core::db::SessionEnded> ended;
    if (!in_progress) ended = tavrin_core::db::SessionEnded{unix_time(now - updated_ago), duration};
    EXPECT_TRUE(db().insert_session_if_needed(id, title, unix_time(now - ago), unix_time(now - updated_ago), ended));
    const std::size_t before = s().sessions.size();
    EXPECT_TRUE(core->emit(tavrin_core::events::DataChanged{models::DataTable::Sessions}));
    EXPECT_TRUE(pump([&] { return s().sessions.size() == before + 1; }));
    return id;
  }
  // An utterance of the session, `ago` seconds before now.
  std::string add_utterance(const std::string& session_id, std::string message, std::int64_t ago,
                            std::optional<std::filesystem::path> kept_audio = std::nullopt) {
    auto t = models::Transcription::create(std::move(message), "raw words");
    t.createdAt = unix_time(now - ago);
    t.recording_duration = 12;
    t.session_id = session_id;
    if (kept_audio) {
      std::filesystem::create_directories(kept_audio->parent_path());
      std::ofstream(*kept_audio) << "RIFF";
      t.audioFilePath = kept_audio->string();
      t.status = "error";
    }
    const std::size_t before = s().transcriptions.size();
    EXPECT_TRUE(core->save_transcription(t));
    EXPECT_TRUE(pump([&] { return s().transcriptions.size() == before + 1; }));
    return t.id;
  }
  std::filesystem::path audio_folder() const { return home.data_folder() / "FailedTranscriptionAudio"; }

  fw::AnyElement root(Window& win, App& app) {
    if (!page) {
      page = SessionsPage::create(state, win, app);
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
  // Right-clicks the session's row and chooses the menu entry at `index`.
  void choose_from_menu(const std::string& id, std::size_t index) {
    auto b = find_bounds(*w, fw::ElementId(id));
    ASSERT_TRUE(b);
    testing::press(*w, b->center(), fw::MouseButton::Right);
    auto menu = ui::menu_list::open_menu(*h.app);
    ASSERT_TRUE(menu);
    menu->choose(index, *w, *h.app);
    frame();
  }
  std::vector<std::string> prompt_buttons() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 3; ++i)
      if (find_bounds(*w, fw::ElementId("confirmation-dialog-button", i))) out.push_back(std::to_string(i));
    return out;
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
  std::vector<std::string> stored_session_ids() {
    std::vector<std::string> out;
    const auto listed = db().list_sessions();
    for (const auto& x : listed.value()) out.push_back(x.id);
    return out;
  }
};

}  // namespace tavrin::features::sessions::testing_stand
