/*
 * Runs a whole core with sync against a loopback service and judges its background work by the
 * requests that arrive: one GET of the changes path counts as a pass, a GET of the space path as a
 * refresh. Most tests open a core through the fixture, create the account's space and wait until
 * the state is idle and enrolled before they take a base count, since a pass still under way would
 * blur the numbers. Tests of one timer change that period alone and leave the hour-long ones in
 * place, so the other loops add no requests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/support/log.h"
#include "core/tests/sync_test_support.h"
#include "sync_core/codes.h"
#include "testing/sqlite_cli.h"
#include "testing/threads.h"

namespace tavrin_core::sync {
namespace {

using namespace testing_support;
using state::SyncPhase;
using PhaseKind = SyncPhase::Kind;
using tavrin_testing::drain;
using tavrin_testing::ScriptedReply;

constexpr const char* account = "T-100";

// `last_synced` is needed besides `is_syncing`, which is also false before the first pass has
// begun. Without it a caller could take its base count too early and mistake that first pass for
// an extra one.
bool idle_and_on(const SyncState& s) { return !s.is_syncing && s.is_enrolled && s.last_synced.has_value(); }

class CoreSyncLoops : public ::testing::Test {
 protected:
  // Every request the cores made carried a valid device proof.
  void TearDown() override {
    // The test's own core is gone by now, and its destructor has waited for passes to end, so
    // requests sent late in a test are checked too.
    for (const auto& rejection : service_.rejections()) ADD_FAILURE() << rejection;
  }

  // Once automatic sync has read the state it starts from: a device enrolled
  // before that would get one more pass from it.
  std::unique_ptr<SyncCore> open(SyncTiming timing = fast_timing()) {
    auto sc = open_sync_core(service_, account, timing);
    // An EXPECT, because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns one.
    EXPECT_TRUE(sc->wait_for([](const SyncState& s) { return s.phase.kind != PhaseKind::Checking; }));
    return sc;
  }
  // The count rises when a request arrives, not when it is answered, so a pull whose reply is held
  // back or fails is counted as well.
  std::size_t pulls() const { return count_requests(service_, "GET", "/changes"); }
  // When `count` reaches each of `from` + 1 ... `from` + `n`, as seen by a
  // poll that starts at `start`; fewer at the time-out.
  struct Seen {
    std::chrono::steady_clock::time_point start;
    std::vector<std::chrono::steady_clock::time_point> at;
  };
  // Waits for one count after the other: with `from` = 5 the first entry is taken at 6 or more,
  // the second at 7 or more. If the count jumps by two between polls, both entries get nearly the
  // same time. The first wait that runs out ends the loop, so callers check the size before they
  // use the times.
  static Seen times_of_next(const std::function<std::size_t()>& count, std::size_t from, std::size_t n) {
    Seen seen{std::chrono::steady_clock::now(), {}};
    while (seen.at.size() < n &&
           tavrin_testing::eventually([&] { return count() >= from + seen.at.size() + 1; }, 10s))
      seen.at.push_back(std::chrono::steady_clock::now());
    return seen;
  }
  // Each step comes at least `period` after the one before it. The poll can
  // see one step late and the next on time, so the k-th step is held to
  // k periods after the start, less the polling's slack.
  static void expect_apart(const Seen& seen, std::chrono::milliseconds period) {
    // Starts at 1 because the timer was already running when polling began, so the first step may
    // come at once. With a period of 400 ms the second step must come at least 340 ms after the
    // start and the third at least 740 ms.
    for (std::size_t i = 1; i < seen.at.size(); ++i)
      EXPECT_GE(seen.at[i] - seen.start, static_cast<int>(i) * period - 60ms) << "step " << i;
  }

  // A fixture member, so it outlives the cores that the test bodies hold as locals and that talk
  // to it until they are destroyed.
  tavrin_testing::SyncService service_;
};

TEST_F(CoreSyncLoops, StartUpOpensTheEngineOnItsOwnConnectionAndRefreshes) {
  auto sc = open();
  // The first state: checking, not enrolled; then the refresh finds no space.
  auto first = tavrin_testing::next_event<events::SyncChanged>(*sc->events, 10s);
  // The events have been queued since the core opened, so the oldest state can still be read
  // although open() has already waited for checking to end.
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->state.is_enrolled);
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return s.phase == SyncPhase::of(PhaseKind::Off); }));
  // The watch period is an hour here, so the refresh at start-up is the only one that can have
  // asked.
  EXPECT_EQ(count_requests(service_, "GET", "/space"), 1u);
  // The engine's own tables are in the core's database file.
  if (tavrin_testing::sqlite3_cli_available()) {
    auto tables = tavrin_testing::sqlite3_cli(sc->home.data_folder() / "Tavrin.sqlite",
                                              "SELECT name FROM sqlite_master WHERE name = 'sync_state'");
    ASSERT_TRUE(tables);
    EXPECT_NE(tables->find("sync_state"), std::string::npos) << *tables;
  }
  EXPECT_TRUE(service_.rejections().empty());
}

TEST_F(CoreSyncLoops, TenEditsASmallStepApartGiveOnePassAfterTheLast) {
  // The periods scaled down: an 800 ms quiet period, a change every 200 ms.
  auto timing = fast_timing();
  // The ten edits span 9 × 200 = 1800 ms, more than two quiet periods. A timer that an edit did
  // not restart would fire inside the loop and fail the check there.
  timing.quiet = 800ms;
  auto sc = open(timing);
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  const std::size_t before = pulls();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    // Each step is measured from the common start, so time spent in one edit doesn't push the
    // later ones back.
    std::this_thread::sleep_until(start + i * 200ms);
    ASSERT_TRUE(sc->core->create_dictionary_entry("word" + std::to_string(i), "Word", false, false, false));
    EXPECT_EQ(pulls(), before) << "a pass ran during the changes, after change " << i;
  }
  auto last = std::chrono::steady_clock::now();
  while (pulls() == before && std::chrono::steady_clock::now() - last < 5s) std::this_thread::sleep_for(5ms);
  auto waited = std::chrono::steady_clock::now() - last;
  EXPECT_EQ(pulls(), before + 1);
  // The quiet period starts inside the last edit, a little before `last` is taken, so the bound is
  // 100 ms below the 800 ms period.
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 3s);
  // Longer than another quiet period: a second pass set off by the same edits would show up in the
  // next count.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(pulls(), before + 1);
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return !s.is_syncing && s.pending_changes == 0; }));
  EXPECT_GE(service_.changes(account).size(), 10u);
}

TEST_F(CoreSyncLoops, SyncNowThreeTimesDuringAPassGivesOneMorePass) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  const std::size_t before = pulls();
  // The first pass's pull is answered only once the three calls were seen.
  auto answer = std::make_shared<tavrin_testing::ReplyHold>();
  // Only this one pull is scripted to fail. The queued pass gets an ordinary answer, which lets
  // the three later calls succeed.
  service_.fail_next("GET", "/changes",
                     ScriptedReply{.status = 500, .body = R"({"error":"slow"})", .hold = answer});
  auto first = sc->core->spawn(sc->core->sync_now());
  // Once the pull has arrived, the first pass is surely running and not merely queued, so the
  // three calls below need a pass of their own.
  EXPECT_TRUE(tavrin_testing::eventually([&] { return pulls() > before; }, 10s));
  std::vector<runtime::JoinHandle<std::expected<void, CommandError>>> more;
  for (int i = 0; i < 3; ++i) more.push_back(sc->core->spawn(sc->core->sync_now()));
  // Two of them see the queued pass and return at once.
  auto finished = [&] {
    int n = 0;
    for (const auto& handle : more) n += handle.is_finished() ? 1 : 0;
    return n;
  };
  // Exactly two: the third call is the one that queued the pass, and it must stay blocked while
  // the first pass holds its place.
  EXPECT_TRUE(tavrin_testing::eventually([&] { return finished() == 2; }, 10s)) << finished();
  EXPECT_FALSE(first.is_finished());
  EXPECT_TRUE(sc->state().is_syncing);
  EXPECT_EQ(pulls(), before + 1);
  // Has to come before the waits below, which would otherwise block on a pass that can't finish.
  answer->release();
  for (const auto& handle : more) {
    // Two layers: the outer result says whether the task ran to its end, the inner one whether the
    // command succeeded.
    auto done = handle.wait();
    ASSERT_TRUE(done && *done);
  }
  ASSERT_TRUE(first.wait());
  // One pull for the held pass and one for the queued pass that serves all three calls.
  EXPECT_EQ(pulls(), before + 2);
  auto s = sc->state();
  EXPECT_FALSE(s.is_syncing);
  // The failed pass shows itself through the last error only.
  EXPECT_EQ(s.phase, SyncPhase::of(PhaseKind::On));
}

TEST_F(CoreSyncLoops, IdlePassesRunEveryIdlePeriodOnlyWhileSyncingHere) {
  auto timing = fast_timing();
  timing.idle = 400ms;
  auto sc = open(timing);
  // Not enrolled: no pass at all.
  std::this_thread::sleep_for(1000ms);
  // The 1000 ms hold two whole idle periods of 400 ms, so a timer that ignored enrolment would
  // have pulled by now.
  EXPECT_EQ(pulls(), 0u);
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  // Passes keep coming, an idle period apart.
  const auto passes = times_of_next([&] { return pulls(); }, pulls(), 3);
  ASSERT_EQ(passes.at.size(), 3u);
  expect_apart(passes, timing.idle);
  // Paused: the timer keeps going, no pass runs.
  ASSERT_TRUE(sc->run(sc->core->set_sync_paused(true)));
  // A pass that was running when the pause came may still finish. The base count is taken only
  // after it, so that its pull isn't blamed on the timer.
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return !s.is_syncing; }));
  const std::size_t paused = pulls();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(pulls(), paused);
}

TEST_F(CoreSyncLoops, TheSpaceWatchRefreshesEveryPeriodWhileSyncingHere) {
  auto timing = fast_timing();
  timing.watch = 200ms;
  auto sc = open(timing);
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return s.phase.kind == PhaseKind::Off; }));
  // Not enrolled: the watch sleeps and asks nothing.
  const std::size_t at_start = count_requests(service_, "GET", "/space");
  // The start-up refresh is already in the base count, because the phase turns to off only after
  // its answer. The sleep covers three watch periods.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(count_requests(service_, "GET", "/space"), at_start);

  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  auto refreshes = [&] { return count_requests(service_, "GET", "/space"); };
  const auto at = times_of_next(refreshes, refreshes(), 4);
  ASSERT_EQ(at.at.size(), 4u);
  expect_apart(at, timing.watch);
}

TEST_F(CoreSyncLoops, WithoutTheEngineNoTaskRunsAndEveryCommandSaysSo) {
  // Must exist before the core opens, since the error is logged during opening.
  support::log::Capture capture;
  std::unique_ptr<SyncCore> sc;
  auto timing = fast_timing();
  // Short periods, so that a loop which ran after all would send requests within the sleep at the
  // end.
  timing.idle = 100ms;
  timing.watch = 100ms;
  sc = open_sync_core(service_, account, timing, [](app::OpenParts& parts) {
    auto folder = parts.data_directory();
    // The byte 0xFF never occurs in UTF-8, which makes this a folder name that can't be written as
    // text. It replaces the folder that open_sync_core has just prepared.
    fs::path odd = folder->parent_path() / "caf\xff";
    parts.data_directory = [odd] { return std::optional<fs::path>(odd); };
  });
  EXPECT_TRUE(
      capture.contains(spdlog::level::err, "tavrin_core::app",
                       "Tavrin Sync unavailable: Tavrin Sync can't open a data folder with this name."));
  // With no state to give, the helper's state() and wait_for() can't be used in this test; they
  // dereference this result.
  EXPECT_FALSE(sc->core->sync_state());
  const std::string missing = "This copy of Tavrin can't run sync.";
  EXPECT_EQ(sc->core->sync_service().error().message(), missing);
  EXPECT_EQ(sc->run(sc->core->sync_now()).error().message(), missing);
  EXPECT_EQ(sc->run(sc->core->refresh_sync()).error().message(), missing);
  EXPECT_EQ(sc->run(sc->core->set_sync_paused(true)).error().message(), missing);
  EXPECT_EQ(sc->run(sc->core->leave_sync_space(std::nullopt)).error().message(), missing);
  EXPECT_EQ(sc->run(sc->core->start_sync_over()).error().message(), missing);
  EXPECT_EQ(sc->core->sync_recovery_key_saved().error().message(), missing);
  // The tasks end at once when started anyway.
  sc->run(sc->core->sync_automatically());
  // run() blocks until the task ends, so getting past these two calls already shows that neither
  // loop keeps going.
  sc->run(sc->core->watch_sync_space());
  sc->core->data_changed(models::DataTable::Prompts);
  std::this_thread::sleep_for(400ms);
  // Covers the time since opening as well: no refresh at start-up, no timed pass and none after
  // the data change, whose quiet period of 300 ms has passed.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(CoreSyncLoops, APauseWhileARefreshReadsTheSpaceHoldsWhenItsAnswerArrives) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  const std::size_t asked = count_requests(service_, "GET", "/space");
  service_.slow_next("GET", "/space", 800ms);
  // Needs its own thread because run() blocks until the delayed answer is in, and the pause has to
  // fall between request and answer.
  std::thread refreshing([&] { sc->run(sc->core->refresh_sync()); });
  ASSERT_TRUE(
      tavrin_testing::eventually([&] { return count_requests(service_, "GET", "/space") > asked; }, 5s));
  ASSERT_TRUE(sc->run(sc->core->set_sync_paused(true)));
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::Paused));
  // The refresh has dealt with its answer once the thread ends, so the next check sees what that
  // answer did to the phase.
  refreshing.join();
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::Paused)) << "the older answer turned sync back on";
}

TEST_F(CoreSyncLoops, PausingGivesPausedWithoutANetworkCall) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  // Empties the queue of the events from enrolment, so that `published` holds just what the pause
  // caused.
  drain(*sc->events);
  const std::size_t before = service_.requests().size();
  ASSERT_TRUE(sc->run(sc->core->set_sync_paused(true)));
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::Paused));
  EXPECT_EQ(service_.requests().size(), before);
  EXPECT_TRUE(sc->core->preferences().isSyncPaused);
  auto published = drain(*sc->events);
  // The pause is stored in the preferences, yet it is announced as a sync change and not as a
  // settings change.
  for (const auto& event : published) EXPECT_FALSE(std::holds_alternative<events::SettingsChanged>(event));
  ASSERT_FALSE(sync_changes(published).empty());
  EXPECT_EQ(sync_changes(published).back().phase, SyncPhase::of(PhaseKind::Paused));

  // Resuming refreshes from the space and starts a pass.
  const std::size_t pulled = pulls();
  ASSERT_TRUE(sc->run(sc->core->set_sync_paused(false)));
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::On));
  // The pull count is part of the condition because `is_syncing` is also false before the resumed
  // pass starts.
  ASSERT_TRUE(sc->wait_for([&](const SyncState& s) { return !s.is_syncing && pulls() > pulled; }));
}

TEST_F(CoreSyncLoops, PulledChangesAnnounceAllFiveTablesOnce) {
  auto sc = open();
  auto recovery = sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  // A second device under the same account, so what it pushes reaches this core through the
  // service.
  tavrin_testing::SyncTestDevice other(service_, account, "OTHER-DEVICE");
  other.join_space(*tavrin_sync_core::codes::parse_recovery_key(recovery));
  ASSERT_TRUE(other.engine().sync());
  // Nothing new: a pass announces no table.
  drain(*sc->events);
  ASSERT_TRUE(sc->run(sc->core->sync_now()));
  EXPECT_TRUE(tavrin_testing::data_changes(drain(*sc->events)).empty());

  ASSERT_TRUE(other.app().save_dictionary_entry({"E-TEH", "teh", "the", false, false, false}));
  ASSERT_TRUE(other.engine().sync());
  ASSERT_TRUE(sc->run(sc->core->sync_now()));
  using models::DataTable;
  // One dictionary entry changed, but the pass names all five tables, each once and in this order.
  EXPECT_EQ(
      tavrin_testing::data_changes(drain(*sc->events)),
      (std::vector<DataTable>{DataTable::Prompts, DataTable::DictionaryEntries, DataTable::Transcriptions,
                              DataTable::Sessions, DataTable::AppPromptDefaults}));
  auto entries = sc->core->list_dictionary_entries();
  ASSERT_TRUE(entries);
  bool found = false;
  for (const auto& entry : *entries) found = found || entry.findText == "teh";
  EXPECT_TRUE(found);
  EXPECT_TRUE(sc->core->preferences().lastSyncDate.has_value());
  EXPECT_EQ(sc->state().last_synced, sc->core->preferences().lastSyncDate);
}

TEST_F(CoreSyncLoops, AFailedPassOnAServerWithoutSyncShowsTheNotice) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(sc->wait_for(idle_and_on));
  support::log::Capture capture;
  service_.set_unavailable(true);
  // The command succeeds although its pass fails. The failure shows in the phase and the log, and
  // unlike the plain 500 in the test above, it moves the phase away from on.
  ASSERT_TRUE(sc->run(sc->core->sync_now()));
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::ServerNotice));
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin_core::sync",
                               "sync pass failed: Tavrin Sync isn't available yet."));
}

}  // namespace
}  // namespace tavrin_core::sync
