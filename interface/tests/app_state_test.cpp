// AppState on a real core (temporary home): every core event crosses the
// bridge and lands in AppState or comes out as a window request; lists are
// read off the interface thread and the newest result wins.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/app/state.h"
#include "testing/core_home.h"
#include "testing/sqlite_cli.h"
#include "testing/threads.h"

namespace tavrin::state {
namespace {

namespace fs = std::filesystem;
namespace wr = window_request;
using namespace std::chrono_literals;
using tavrin_core::support::log::Capture;

// Joins a real core to an AppState and records what comes out of it: window requests, addresses to
// open, exits and the number of notifications. The hooks and observers hold this, so a Bridge must
// stay where it was made.
struct Bridge {
  // A test can bring hooks of its own, such as device lists; open_url and exit are replaced by the
  // recording ones in any case.
  explicit Bridge(Hooks extra = {}) {
    auto opened = home.open();
    // GoogleTest's fatal assertions cannot be used in a constructor, so a core that does not open
    // is reported by throwing, which fails the test.
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    Hooks hooks = std::move(extra);
    hooks.open_url = [this](const std::string& url) { urls.push_back(url); };
    hooks.exit = [this](const std::optional<fs::path>& executable) { exits.push_back(executable); };
    state = AppState::create(app, core, std::move(opened->events), gate, std::move(hooks));
    requests_sub = app.subscribe<WindowRequest>(
        state, [this](framework::App&, const WindowRequest& r) { requests.push_back(r); });
    observed = app.observe(state, [this](framework::App&) { ++notified; });
  }
  // Reads still running would go on while the process exits.
  ~Bridge() {
    pump([&] { return !s().loading(); }, 10s);
    gate->close();
  }

  // Runs the application's queued work on the test's thread before each look at done(), so the
  // condition sees what has just arrived. Gives false when the limit passes first.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return tavrin_testing::eventually(
        [&] {
          app.run_until_idle();
          return done();
        },
        limit);
  }
  // This is the live state and not a copy: what is to be compared after a later pump must be
  // copied first.
  const AppState& s() { return state.read(app); }
  // Waits for the first loads of the lists and the devices.
  void loaded() {
    // Prompts serve as the sign of the first load, since a new core already has some. The run that
    // follows applies whatever else is waiting by then.
    ASSERT_TRUE(pump([&] { return !s().prompts.empty(); }));
    app.run_until_idle();
  }

  // The order of these members matters. The gate is opened on app, which must exist by then, and
  // as destruction runs backwards, the home goes after the core handle and the state that use it.
  tavrin_testing::CoreHome home;
  framework::App app;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(app);
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<AppState> state;
  framework::Subscription requests_sub;
  framework::Subscription observed;
  std::vector<WindowRequest> requests;
  std::vector<std::string> urls;
  std::vector<std::optional<fs::path>> exits;
  int notified = 0;
};

TEST(AppStateBridge, EveryCoreEventChangesItsFieldOrBecomesItsRequest) {
  Bridge b;
  // Before any event.
  EXPECT_EQ(b.s().input_level_db, -160.0f);
  EXPECT_FALSE(b.s().settings_open);
  b.loaded();

  // Flipping the present value makes sure that the event differs from what the state holds; an
  // event that was ignored could not pass. The snapshot below is treated the same way.
  auto settings = b.s().settings;
  settings.isTranscriptionsEnabled = !settings.isTranscriptionsEnabled;
  auto snapshot = b.s().snapshot;
  snapshot.is_onboarding = !snapshot.is_onboarding;
  snapshot.latest_transcription_text = "hello";
  tavrin_core::sync::state::SyncState sync;
  sync.is_enrolled = true;
  sync.pending_changes = 3;
  // Three different values, so that two permissions swapped on the way would show.
  const tavrin_core::models::Permissions denied{tavrin_core::models::PermissionState::Denied,
                                                tavrin_core::models::PermissionState::Unavailable,
                                                tavrin_core::models::PermissionState::Granted};
  const events::PanelLayout panel{events::PanelLayout::Kind::Panel, 392, 186};
  const events::PanelLayout strip{events::PanelLayout::Kind::EdgeGlow, 200, 0};
  const std::vector<models::ClickRegion> regions{{1, 2, 30, 40}};
  const events::MainWindowTarget nowhere{std::nullopt, false, events::MainWindowTarget::no_page};
  const events::MainWindowTarget failed{"ABC-1", false, 1};

  // One event and where it must land. A row without a request also demands that none comes out.
  // The rows for addresses and exits use field to look at what the Bridge's hooks recorded.
  struct Case {
    std::string what;
    events::CoreEvent event;
    std::function<bool(const AppState&)> field;  // nothing: no field changes
    std::optional<WindowRequest> request;
  };
  // The rows share one Bridge and run in this order. The records of addresses and exits are not
  // cleared between them: "exit" expects one entry and "exit into" a second, so a new row with
  // either event shifts these counts.
  const std::vector<Case> cases = {
      {"settings",
       events::SettingsChanged{settings},
       [&](const AppState& s) { return s.settings == settings; },
       {}},
      {"snapshot",
       events::StateChanged{snapshot},
       [&](const AppState& s) { return s.snapshot == snapshot; },
       {}},
      {"permissions",
       events::PermissionsChanged{denied},
       [&](const AppState& s) { return s.permissions == denied; },
       {}},
      {"sync", events::SyncChanged{sync}, [&](const AppState& s) { return s.sync_state == sync; }, {}},
      {"input level",
       events::InputLevel{-12.5f},
       [](const AppState& s) { return s.input_level_db == -12.5f; },
       {}},
      {"toast",
       events::Toast{"Failed to copy", events::ToastKind::Failure},
       {},
       wr::Toast{"Failed to copy", events::ToastKind::Failure}},
      {"navigate nowhere", events::NavigateMainWindow{nowhere}, {}, wr::Navigate{nowhere}},
      {"navigate to a transcription", events::NavigateMainWindow{failed}, {}, wr::Navigate{failed}},
      {"show main", events::ShowMainWindow{}, {}, wr::ShowMainWindow{}},
      {"resize main", events::ResizeMainWindow{1250, 820}, {}, wr::ResizeMainWindow{1250, 820}},
      {"show panel", events::ShowRecordingPanel{panel, true}, {}, wr::OpenRecordingWindow{panel, true}},
      {"hide panel", events::HideRecordingPanel{}, {}, wr::CloseRecordingWindow{}},
      {"panel layout", events::RecordingPanelLayout{strip}, {}, wr::RecordingWindowLayout{strip}},
      {"click regions",
       events::RecordingPanelClickRegions{regions},
       {},
       wr::RecordingWindowClickRegions{regions}},
      {"no click regions",
       events::RecordingPanelClickRegions{std::nullopt},
       {},
       wr::RecordingWindowClickRegions{std::nullopt}},
      {"session settings", events::ShowSessionSettings{}, {}, wr::OpenSessionSettings{}},
      {"close session settings", events::CloseSessionSettings{}, {}, wr::CloseSessionSettings{}},
      {"url",
       events::OpenUrl{"https://tavrin.app/account"},
       [&](const AppState&) { return b.urls == std::vector<std::string>{"https://tavrin.app/account"}; },
       {}},
      {"exit", events::Exit{}, [&](const AppState&) { return b.exits.size() == 1 && !b.exits[0]; }, {}},
      {"exit into",
       events::Exit{fs::path("/opt/Tavrin.AppImage")},
       [&](const AppState&) { return b.exits.size() == 2 && b.exits[1] == fs::path("/opt/Tavrin.AppImage"); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because s() refers to the state that the event is about to change.
    const AppState before = b.s();
    const int notified = b.notified;
    b.requests.clear();
    ASSERT_TRUE(b.core->emit(c.event));
    // Each row waits for a notification, including those that change no field and only send a
    // request.
    ASSERT_TRUE(b.pump([&] { return b.notified > notified; })) << "observers were not notified";
    // Lets work that is still queued land, so that the checks for absence below do not look too
    // early.
    b.app.run_until_idle();
    if (c.field) {
      EXPECT_TRUE(c.field(b.s()));
    }
    if (c.request) {
      // The whole list is compared, so a request sent twice fails as well.
      EXPECT_EQ(b.requests, std::vector<WindowRequest>{*c.request});
    } else {
      EXPECT_TRUE(b.requests.empty());
    }
    // Nothing else changes.
    EXPECT_TRUE(std::holds_alternative<events::SettingsChanged>(c.event) ||
                b.s().settings == before.settings);
    // Read as an implication: unless the event is the one for this field, the field equals the
    // copy taken before.
    EXPECT_TRUE(std::holds_alternative<events::StateChanged>(c.event) || b.s().snapshot == before.snapshot);
    EXPECT_TRUE(std::holds_alternative<events::InputLevel>(c.event) ||
                b.s().input_level_db == before.input_level_db);
    EXPECT_EQ(b.s().transcriptions, before.transcriptions);
  }
}

TEST(AppStateBridge, DataChangedReloadsOnlyItsTableAndAFailedReadKeepsTheList) {
  Bridge b;
  b.loaded();
  // The address of the list's buffer tells whether it was replaced. A reload would bring a new
  // buffer even with equal contents, which comparing the prompts could not show.
  const auto* prompts = b.s().prompts.data();
  const auto* sessions = b.s().sessions.data();

  auto t = tavrin_core::models::Transcription::create("Hello there.", "hello there");
  // These fields are given values so that the comparison below does not merely match defaults with
  // defaults.
  t.mode_name = "Clean";
  t.source_app_name = "Notes";
  t.recording_duration = 2.5;
  ASSERT_TRUE(b.core->save_transcription(t));  // publishes DataChanged(Transcriptions)
  ASSERT_TRUE(b.pump([&] { return b.s().transcriptions.size() == 1; }));
  const auto& item = b.s().transcriptions[0];
  // The expected item is filled by position, so its values must follow the order in which
  // TranscriptionListItem declares its fields.
  EXPECT_EQ(item, (models::TranscriptionListItem{t.id, t.message, t.messageRaw, t.createdAt, t.mode_name,
                                                 t.status, t.recording_duration, t.source_app_name,
                                                 t.session_id, t.source_bundle_identifier, t.source_app_path,
                                                 t.use_for_session_summary}));
  // The other lists were not read again.
  EXPECT_EQ(b.s().prompts.data(), prompts);
  EXPECT_EQ(b.s().sessions.data(), sessions);
  // The whole record is fetched by id.
  auto whole = b.core->find_transcription(t.id);
  // Two answers in one: the outer value says that the read succeeded, the inner one that a record
  // with this id was found.
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, t);

  // A table that cannot be read: the list stays, one error line.
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "sqlite3 is not installed";
  // Capturing starts after the successful loads, so the lines counted below belong to the failed
  // read.
  Capture capture;
  // With the table renamed under the open core, the next read of it fails.
  ASSERT_TRUE(
      tavrin_testing::sqlite3_cli(b.home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME),
                                  R"(ALTER TABLE "transcriptions" RENAME TO "kept")"));
  // The sqlite3 tool writes past the core, which therefore publishes nothing; the event is sent by
  // hand.
  ASSERT_TRUE(b.core->emit(events::DataChanged{models::DataTable::Transcriptions}));
  ASSERT_TRUE(b.pump([&] { return !capture.records_for("tavrin::state").empty(); }));
  b.app.run_until_idle();
  auto lines = capture.records_for("tavrin::state");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  // rfind with position 0 tests for a prefix; the cause that follows it is not compared.
  EXPECT_EQ(lines[0].message.rfind("could not load Transcriptions: ", 0), 0u) << lines[0].message;
  // The entry loaded before the failure is still there.
  EXPECT_EQ(b.s().transcriptions.size(), 1u);
}

TEST(AppStateBridge, StoredNumbersOutOfRangeArriveAsUnknownOrZero) {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "sqlite3 is not installed";
  Bridge b;
  b.loaded();
  auto t = tavrin_core::models::Transcription::create("Hello there.", "hello there");
  t.recording_duration = 2.5;
  ASSERT_TRUE(b.core->save_transcription(t));
  ASSERT_TRUE(b.pump([&] { return b.s().transcriptions.size() == 1; }));
  // Copied, because the reload below replaces the list it is read from.
  const std::string prompt = b.s().prompts.front().id;
  // What a synced record or an imported backup can leave in the store (9e999 is stored as infinity).
  ASSERT_TRUE(tavrin_testing::sqlite3_cli(
      b.home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME),
      "UPDATE transcriptions SET recording_duration = 1.5e83; UPDATE prompts SET usage = -7 WHERE id = '" +
          prompt +
          "'; INSERT INTO sessions (id, title, createdAt, updatedAt, duration) VALUES ('S-1', 'Long', "
          "'2025-01-04 09:00:00+00:00', '2025-01-04 09:00:00+00:00', 9e999);"));
  // These rows were changed outside the core, so each of the three tables needs its event sent by
  // hand.
  for (auto table :
       {models::DataTable::Transcriptions, models::DataTable::Prompts, models::DataTable::Sessions})
    ASSERT_TRUE(b.core->emit(events::DataChanged{table}));
  // Finds the prompt again by id, as a reload may change its place. A missing prompt gives -1,
  // which cannot be mistaken for the expected 0.
  auto usage = [&] {
    for (const auto& p : b.s().prompts)
      if (p.id == prompt) return p.usage;
    return std::int64_t{-1};
  };
  // The three reads may finish in any order, so one wait covers them all: the duration 1.5e83
  // becomes unknown and the usage -7 becomes 0.
  ASSERT_TRUE(b.pump([&] {
    return b.s().sessions.size() == 1 && !b.s().transcriptions[0].recording_duration && usage() == 0;
  }));
  // Infinity, which no duration can be, arrives as unknown too.
  EXPECT_EQ(b.s().sessions[0].duration, std::nullopt);
  // The store keeps what it holds; only the interface's copy is checked.
  EXPECT_EQ(b.core->list_transcription_items().value().at(0).recording_duration, 1.5e83);
}

TEST(AppStateBridge, ChangesArrivingTogetherEndWithTheNewestList) {
  Bridge b;
  b.loaded();
  // Changes keep arriving while reads run: the list ends as the store is.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(
        b.core->save_transcription(tavrin_core::models::Transcription::create(fmt::format("t{}", i), "t")));
    // Runs the application at i = 0, 7, 14, 21, 28 and 35, so some results are taken in between
    // saves while other changes pile up.
    if (i % 7 == 0) b.app.run_until_idle();
  }
  ASSERT_TRUE(b.pump([&] { return b.s().transcriptions.size() == 40; }));
  // Nothing older lands afterwards.
  std::this_thread::sleep_for(200ms);
  // A late result would be waiting in the queue after the pause; running it now would expose an
  // older, shorter list.
  b.app.run_until_idle();
  EXPECT_EQ(b.s().transcriptions.size(), 40u);
  // The list is newest first, so the last of the saves, t0 to t39, stands at the front.
  EXPECT_EQ(b.s().transcriptions.front().message, "t39");
}

TEST(AppStateBridge, AnOlderDeviceRefreshNeverReplacesANewerOne) {
  // Atomic because the hook counts on another thread while the test polls. Declared before the
  // Bridge, so it outlives the reads that use it.
  std::atomic<int> calls{0};
  Hooks hooks;
  // The second refresh (the first one asked by the test) is slow.
  hooks.list_microphones = [&calls]() -> boost::asio::awaitable<DeviceList> {
    // The number of the call goes into the device's id, which lets the test tell whose result the
    // state holds: 1 is the load at start-up, 2 the slow refresh, 3 the newest.
    const int n = ++calls;
    if (n == 2) co_await tavrin_core::runtime::sleep(400ms);
    co_return std::vector<models::AudioDevice>{{"mic" + std::to_string(n), "Mic " + std::to_string(n), true}};
  };
  // The outputs fail on each call, which also shows that the microphones arrive without them.
  hooks.list_audio_outputs = []() -> boost::asio::awaitable<DeviceList> {
    co_return std::unexpected(tavrin_core::CommandError("pactl is not installed"));
  };
  // Must exist before the Bridge, whose first load already logs the failed outputs.
  Capture capture;
  Bridge b(std::move(hooks));
  ASSERT_TRUE(b.pump([&] { return b.s().microphones.size() == 1; }));
  EXPECT_EQ(b.s().microphones[0].id, "mic1");
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin::state",
                               "could not list audio outputs: pactl is not installed"));

  // The first refresh asked reaches the device query first and is slow.
  b.state.update(b.app, [](AppState& s, framework::Context<AppState>& cx) { s.refresh_audio_devices(cx); });
  // The next refresh may be asked only once the slow one has entered the hook; otherwise either of
  // them could become call 2. No pump is needed, as the hook does not run on this thread.
  ASSERT_TRUE(tavrin_testing::eventually([&] { return calls == 2; }));
  b.state.update(b.app, [](AppState& s, framework::Context<AppState>& cx) { s.refresh_audio_devices(cx); });
  // Call 3 does not sleep, so its result can arrive during the 400 ms that call 2 spends waiting.
  ASSERT_TRUE(b.pump([&] { return b.s().microphones[0].id == "mic3"; }));
  // The slow refresh finishes later and is dropped.
  std::this_thread::sleep_for(600ms);
  b.app.run_until_idle();
  // Still three: the dropped result did not cause another query.
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(b.s().microphones[0].id, "mic3");
}

TEST(AppStateBridge, ThePracticePlaceholderNamesTheSelectedChoice) {
  Bridge b;
  b.loaded();
  // A copy to alter and send back whole, since StateChanged carries a complete snapshot.
  auto snapshot = b.s().snapshot;
  ASSERT_FALSE(snapshot.onboarding_choices.empty());
  struct Case {
    std::optional<std::string> selected;
    std::string expected;
  };
  // Refers into the local snapshot; the loop below changes only practice_prompt_id, so the choice
  // stays valid.
  const auto& choice = snapshot.onboarding_choices.front();
  // No selection and an unknown id give the same general text; a known id gives the sample
  // sentence of its choice in curly quotes.
  const std::vector<Case> cases = {
      {std::nullopt, "Your prompted result will appear here"},
      {"no-such-prompt", "Your prompted result will appear here"},
      {choice.option.id, "Try saying: \u201c" + choice.sample + "\u201d"},
      // Identifiers are compared without ASCII case.
      {tavrin_core::support::unicode::ascii_upper(choice.option.id),
       "Try saying: \u201c" + choice.sample + "\u201d"},
  };
  for (const auto& c : cases) {
    snapshot.practice_prompt_id = c.selected;
    ASSERT_TRUE(b.core->emit(events::StateChanged{snapshot}));
    // Compared exactly: the upper-case id is stored as it was sent, and case is ignored only when
    // the placeholder looks up its choice.
    ASSERT_TRUE(b.pump([&] { return b.s().snapshot.practice_prompt_id == c.selected; }));
    EXPECT_EQ(b.s().onboarding_prompt_placeholder(), c.expected);
  }
}

}  // namespace
}  // namespace tavrin::state
