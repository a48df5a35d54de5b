/*
 * Drives an opened core through its public calls and checks the events that arrive at the receiver
 * returned with it. The fixture empties that receiver during setup, so the counts in a test cover
 * just what its own calls sent. The tests make a call, drain the queue and compare the batch with
 * the core's current snapshot, often by position, because the order of events is part of what is
 * checked. One test drops the receiver to exercise sending without a listener, and another races
 * updates from several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app/core.h"
#include "core/db/database.h"
#include "core/default_prompts.h"
#include "core/support/log.h"
#include "testing/core_home.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::CoreHome;
using tavrin_testing::drain;

// Members are destroyed in reverse order, so the receiver and this reference to the core go before
// the home they were opened from. Keep home_ declared first.
class CoreEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes googletest skip the test body, which is why the tests use
    // core_ and events_ without checking them.
    auto opened = home_.open();
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = opened->core;
    events_.emplace(std::move(opened->events));
    // Discards whatever opening the core queued; otherwise checks for exactly one or two events
    // would count those as well.
    drain(*events_);
  }

  CoreHome home_;
  std::shared_ptr<Core> core_;
  // Optional so that it can be filled after the core opens, and reset by a test that needs the
  // core to have no listener.
  std::optional<events::EventReceiver> events_;
};

TEST_F(CoreEvents, OnlyAChangedSnapshotIsPublishedAndItIsTheWholeSnapshot) {
  // The title is set to the value it already has: the callback runs, but the snapshot ends up
  // equal to the old one, so no event may follow.
  const std::string title = core_->app_state().session_title;
  core_->update_state([&](state::AppStateSnapshot& snapshot) { snapshot.session_title = title; });
  EXPECT_TRUE(drain(*events_).empty());

  // Two fields change inside one call, which must give one event and not two. The callback's
  // return value, 7, is handed back to the caller.
  int answer = core_->update_state([](state::AppStateSnapshot& snapshot) {
    snapshot.session_title = "Standup";
    snapshot.retry_started();
    return 7;
  });
  EXPECT_EQ(answer, 7);
  auto published = drain(*events_);
  ASSERT_EQ(published.size(), 1u);
  auto* changed = std::get_if<events::StateChanged>(&published.front());
  ASSERT_NE(changed, nullptr) << events::name(published.front());
  EXPECT_EQ(changed->snapshot, core_->app_state());
  EXPECT_EQ(changed->snapshot.session_title, "Standup");
  EXPECT_EQ(changed->snapshot.running_retries, 1u);
}

// Changes racing on several threads: the last snapshot published is always
// the newest, and the published ones come out in the order of the changes.
TEST_F(CoreEvents, RacingChangesAlwaysEndWithTheNewestSnapshotPublished) {
  // Each round makes 4 * 5 = 20 changes, 8000 over the whole test. The repetition is there because
  // a wrong order would show only under some thread timings.
  constexpr int rounds = 400;
  constexpr int threads = 4;
  constexpr int changes = 5;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::thread> racing;
    for (int t = 0; t < threads; ++t) {
      racing.emplace_back([&] {
        for (int i = 0; i < changes; ++i)
          core_->update_state(
              [](state::AppStateSnapshot& snapshot) { snapshot.session_elapsed_seconds += 1; });
      });
    }
    // All updates must have returned before the drain; otherwise the last event taken might not be
    // the final one of the round.
    for (auto& thread : racing) thread.join();
    double last = -1;
    for (auto& event : drain(*events_)) {
      auto* changed = std::get_if<events::StateChanged>(&event);
      ASSERT_NE(changed, nullptr);
      // Strictly greater rejects a stale snapshot sent late as well as a repeated one. Gaps are
      // accepted, since the number of events is not checked.
      ASSERT_GT(changed->snapshot.session_elapsed_seconds, last) << "round " << round;
      last = changed->snapshot.session_elapsed_seconds;
    }
    ASSERT_EQ(last, core_->app_state().session_elapsed_seconds) << "round " << round;
    // Shows that no increment was lost: the total is 20 after round 0, 40 after round 1 and 8000
    // at the end, values a double holds exactly.
    ASSERT_EQ(last, (round + 1.0) * threads * changes);
  }
}

TEST_F(CoreEvents, WithNobodyListeningEverySendIsLoggedAndTheCoreGoesOn) {
  // Set to debug because the lines counted below are logged at that level.
  support::log::Capture capture(spdlog::level::debug);
  events_.reset();
  core_->toast("Latest transcription copied", events::ToastKind::Success);
  core_->show_main_window(
      events::MainWindowTarget{.transcription_id = "A", .open_settings = false, .page = 1});
  // No prompt was changed, so this sends DataChanged without a snapshot. A StateChanged here would
  // raise the count below to six.
  core_->data_changed(models::DataTable::Prompts);
  core_->update_state([](state::AppStateSnapshot& snapshot) { snapshot.session_title = "Still working"; });

  size_t lines = 0;
  for (const auto& record : capture.records_for("tavrin_core::app")) {
    if (record.level == spdlog::level::debug && record.message == "no one is listening to the core's events")
      ++lines;
  }
  // Toast, the two window events, DataChanged and the snapshot.
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(core_->app_state().session_title, "Still working");
}

TEST_F(CoreEvents, TheMainWindowIsShownBeforeItIsNavigated) {
  // Without a target there is nothing to navigate to, so showing the window is the sole event.
  // open_main_window below behaves the same way.
  core_->show_main_window(std::nullopt);
  auto plain = drain(*events_);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<events::ShowMainWindow>(plain.front()));

  core_->open_main_window();
  auto opened = drain(*events_);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<events::ShowMainWindow>(opened.front()));

  events::MainWindowTarget target{.transcription_id = "B1", .open_settings = false, .page = 1};
  core_->show_main_window(target);
  auto navigated = drain(*events_);
  ASSERT_EQ(navigated.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<events::ShowMainWindow>(navigated[0]));
  ASSERT_TRUE(std::holds_alternative<events::NavigateMainWindow>(navigated[1]));
  EXPECT_EQ(std::get<events::NavigateMainWindow>(navigated[1]).target, target);
}

TEST_F(CoreEvents, ToastsAndAddressesGoOutAsGiven) {
  core_->toast("Failed to copy", events::ToastKind::Failure);
  core_->open_url("https://tavrin.app/account");
  auto sent = drain(*events_);
  ASSERT_EQ(sent.size(), 2u);
  // std::get throws if the event is of another kind, so these two lines also check that the toast
  // went out before the address.
  EXPECT_EQ(std::get<events::Toast>(sent[0]), (events::Toast{"Failed to copy", events::ToastKind::Failure}));
  EXPECT_EQ(std::get<events::OpenUrl>(sent[1]).url, "https://tavrin.app/account");
}

TEST_F(CoreEvents, EveryTableChangeIsAnnouncedAndOnlyPromptsTouchTheSnapshot) {
  const std::vector<models::DataTable> tables = {
      models::DataTable::DictionaryEntries, models::DataTable::Transcriptions, models::DataTable::Sessions,
      models::DataTable::AppPromptDefaults};
  const state::AppStateSnapshot before = core_->app_state();
  for (models::DataTable table : tables) {
    // Both calls are expected to send one DataChanged for these tables, hence two events per round
    // and an unchanged snapshot afterwards.
    core_->data_changed(table);
    core_->announce_data_change(table);
    auto sent = drain(*events_);
    ASSERT_EQ(sent.size(), 2u) << models::name(table);
    for (const auto& event : sent) EXPECT_EQ(std::get<events::DataChanged>(event).table, table);
  }
  EXPECT_EQ(core_->app_state(), before);

  // A featured prompt deleted: the onboarding no longer offers it.
  const std::string featured(default_prompts::FEATURED_PROMPTS.front().prompt_id);
  // Deleting directly in the database sends nothing by itself: both events drained below come from
  // the data_changed call. DataChanged goes first, then the snapshot with one choice fewer.
  ASSERT_TRUE(core_->database().delete_prompt(featured));
  core_->data_changed(models::DataTable::Prompts);
  auto sent = drain(*events_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<events::DataChanged>(sent[0]).table, models::DataTable::Prompts);
  const auto& choices = std::get<events::StateChanged>(sent[1]).snapshot.onboarding_choices;
  ASSERT_EQ(choices.size(), default_prompts::FEATURED_PROMPTS.size() - 1);
  for (const auto& choice : choices) EXPECT_NE(choice.option.id, featured);

  // Nothing new among the prompts: DataChanged alone.
  core_->announce_data_change(models::DataTable::Prompts);
  // The snapshot already lacks the deleted prompt, so it compares equal this time and is not
  // published again.
  auto again = drain(*events_);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<events::DataChanged>(again.front()));
}

TEST_F(CoreEvents, ACoreWithoutSyncAnnouncesChangesAndWakesNothing) {
  // The precondition of this test: with a sync service present, the path under test would not be
  // the one taken.
  ASSERT_FALSE(core_->sync_service());
  core_->data_changed(models::DataTable::Sessions);
  auto sent = drain(*events_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<events::DataChanged>(sent.front()).table, models::DataTable::Sessions);
}

TEST(CoreEventNames, FollowTheVariants) {
  EXPECT_EQ(events::name(events::DataChanged{models::DataTable::Prompts}), "DataChanged");
  EXPECT_EQ(events::name(events::RecordingPanelClickRegions{}), "RecordingPanelClickRegions");
  EXPECT_EQ(events::name(events::Exit{}), "Exit");
  // Pins the position of Exit in the variant. Adding, removing or moving an alternative ahead of
  // it changes this index.
  EXPECT_EQ(events::CoreEvent(events::Exit{}).index(), 17u);
}

}  // namespace
}  // namespace tavrin_core::app
