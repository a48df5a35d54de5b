#pragma once
// The Transcriptions page in a window on a real core and store, with the
// injected wall clock, the toolkit's confirmation dialog and menus; stored
// dictations are written through the core or straight into the database.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "interface/features/transcriptions/page.h"
#include "interface/tests/list_page_stand.h"
#include "testing/stored_transcriptions.h"

namespace tavrin::features::transcriptions::testing_stand {

namespace fw = framework;
namespace models = tavrin_core::models;
using namespace std::chrono_literals;
using fw::App;
using fw::Context;
using fw::Window;
using main_window::PageEvent;
using testing::click_id;

constexpr std::int64_t kNow = testing::kListNow;

struct PageStand : testing::ListPageStand<TranscriptionsPage> {
  explicit PageStand(bool dark = false)
      : ListPageStand(dark, [](App&, const tavrin_testing::CoreHome& at) { return at.open(); }) {}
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
};

}  // namespace tavrin::features::transcriptions::testing_stand
