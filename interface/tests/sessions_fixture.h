#pragma once
// The Sessions page in a window on a real core and store (with the licence
// stored and the loopback summary service), the injected wall clock, the
// toolkit's confirmation dialog and menus. Sessions and their utterances are
// written through the store's session calls, as the dictation controller
// writes them.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/tests/app_speech_test_support.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/tests/list_page_stand.h"
#include "testing/summary_service.h"

namespace tavrin::features::sessions::testing_stand {

namespace fw = framework;
namespace models = tavrin_core::models;
using namespace std::chrono_literals;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using tavrin_core::support::UtcTime;
using testing::click_id;
using testing::find_bounds;
using testing::shows_text;

constexpr std::int64_t kNow = testing::kListNow;

inline UtcTime unix_time(std::int64_t s) { return UtcTime(std::chrono::seconds(s)); }

// Types `s` into the focused input, one key at a time.
inline void type(Window& w, const std::string& s) {
  for (char ch : s) w.dispatch_key_down({fw::Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
}

// Comes before the page stand, so the service outlives the core.
struct SummaryServiceHolder {
  tavrin_testing::SummaryService summaries;
};

struct SessionsStand : SummaryServiceHolder, testing::ListPageStand<SessionsPage> {
  explicit SessionsStand(bool dark = false)
      : ListPageStand(dark, [this](App& app, const tavrin_testing::CoreHome& at) {
          ui::text_input::bind_keys(app);
          summaries.answer_summary("Budget review", "The team agreed on the quarterly budget.", {"budget"},
                                   {}, 0.9);
          return tavrin_core::app::open_speech_core(at, summaries.base_url());
        }) {}
  const tavrin_core::db::Database& db() { return core->database(); }

  // A session started `ago` seconds before now and last updated `updated_ago`
  // before now; ended (with its duration) unless `in_progress`.
  std::string add_session(std::string title, std::int64_t ago, std::int64_t updated_ago,
                          bool in_progress = false, double duration = 0) {
    const std::string id = models::new_id();
    std::optional<tavrin_core::db::SessionEnded> ended;
    if (!in_progress) ended = tavrin_core::db::SessionEnded{unix_time(now - updated_ago), duration};
    EXPECT_TRUE(
        db().insert_session_if_needed(id, title, unix_time(now - ago), unix_time(now - updated_ago), ended));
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
  std::vector<std::string> stored_session_ids() {
    std::vector<std::string> out;
    const auto listed = db().list_sessions();
    for (const auto& x : listed.value()) out.push_back(x.id);
    return out;
  }
};

}  // namespace tavrin::features::sessions::testing_stand
