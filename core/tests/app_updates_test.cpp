/*
 * Checks how the core finds, prepares and installs updates, and how it exports and imports
 * backups. The update tests offer a version on a loopback feed, open a core on it and follow each
 * check through the result, the app state, the updates folder and the number of requests the feed
 * saw. The offer and the program's path must be set before the core opens, because opening reads
 * them. An installation needs a check that ended ready, and it finishes with an exit event. The
 * backup tests work in a temporary folder and also check which neighbouring files stay as they
 * were.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/app/core.h"
#include "core/app/open.h"
#include "core/backup/backup.h"
#include "core/db/database.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/updates/updater.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"
#include "testing/update_feed.h"

namespace tavrin_core::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin_testing::CoreHome;
using tavrin_testing::HttpsServer;
using tavrin_testing::next_event;
using tavrin_testing::TempDir;
using updates::UpdateCheck;

// Creates missing parent folders and replaces existing content. The stream closes on return, so
// the file can be read at once.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with non-empty
// content also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A core whose updater reads a loopback feed signed by a key made here.
class CoreUpdatesTest : public ::testing::Test {
 protected:
  // The members below are initialized before this body runs, so the path is ready to use. The mode
  // is set explicitly because the installation test expects to find it again on the new program.
  CoreUpdatesTest() {
    write_file(appimage, "old program");
    fs::permissions(appimage, fs::perms(0755));
  }

  // The key names the platform the package is for; offering another platform's key gives a newer
  // version that this core cannot install.
  void offer(std::string_view version, std::string_view package_key = "linux-x86_64") {
    feed.offer(version, package_key);
  }

  // Without the installer the updater gets no program path. The path is read when the core asks
  // for its options, so a test may change it until then. Failure throws because gtest's fatal
  // assertions cannot be used in a function that returns a value.
  Opened open(bool with_installer = true) {
    auto parts = home.parts();
    parts.updater = [this, with_installer] {
      return feed.options(with_installer ? std::optional(appimage) : std::nullopt);
    };
    auto opened = Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }

  // Blocks until the check has finished, so the state and files can be examined right after. A
  // failed check is reported here and also returned as an error, which lets the caller's own
  // assertion end the test.
  std::expected<UpdateCheck, CommandError> check(Core& core) {
    auto result = core.runtime().block_on(core.check_for_updates());
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : std::unexpected(CommandError("no result"));
  }

  // Counts exact matches of the request target over the server's whole life, so tests compare
  // totals and not the requests of one step.
  size_t requests(std::string_view target) const {
    size_t count = 0;
    for (const auto& request : server.requests()) count += request.target == target;
    return count;
  }

  CoreHome home;
  tavrin_testing::UpdateFeed feed;
  // This reference and the package below point into the feed, so they must be declared after it.
  tavrin_testing::HttpsServer& server = feed.server;
  TempDir apps;
  fs::path appimage = apps / "Tavrin.AppImage";
  const std::string& package = feed.package;
};

// One core passes through four checks: nothing newer, a newer version for another platform, the
// same version for this one, and a repeat that is answered from what is already prepared.
TEST_F(CoreUpdatesTest, ChecksMoveTheStateAsTheFeedSays) {
  offer("1.0.70");
  auto [core, events] = open();
  // Waiting for the start-up check's request keeps it from being mixed up with the requests made
  // later.
  ASSERT_TRUE(server.wait_for_requests(1, 5s)) << "the start-up check reads the feed";
  write_file(core->updates_dir() / "Tavrin-1.0.70.AppImage", "installed earlier");
  auto up_to_date = check(*core);
  ASSERT_TRUE(up_to_date);
  EXPECT_EQ(*up_to_date, (UpdateCheck{UpdateCheck::Kind::UpToDate, "1.0.70"}));
  // Finding nothing newer clears out the whole updates folder, including the package left from an
  // earlier installation.
  EXPECT_FALSE(fs::exists(core->updates_dir()));
  EXPECT_EQ(core->app_state().update, state::UpdateState::Idle);

  offer("1.0.71", "linux-aarch64");
  auto foreign = check(*core);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(*foreign, (UpdateCheck{UpdateCheck::Kind::Available, "1.0.71"}));
  // With no package for this platform the version is only announced: nothing is downloaded.
  EXPECT_EQ(requests("/package"), 0u);

  offer("1.0.71");
  auto ready = check(*core);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, (UpdateCheck{UpdateCheck::Kind::Ready, "1.0.71"}));
  EXPECT_EQ(core->app_state().update, state::UpdateState::ready("1.0.71"));
  EXPECT_EQ(read_file(core->updates_dir() / "Tavrin-1.0.71.AppImage"), package);
  // Taken after the update is ready, so the equal count below proves that the repeated check never
  // contacted the feed.
  auto feeds = requests("/feed");
  auto again = check(*core);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (UpdateCheck{UpdateCheck::Kind::Ready, "1.0.71"}));
  EXPECT_EQ(requests("/feed"), feeds) << "a prepared update needs no request";
  EXPECT_EQ(requests("/package"), 1u);
}

TEST_F(CoreUpdatesTest, ACopyWithoutInstallerOnlyLearnsOfTheVersion) {
  offer("1.0.71");
  auto [core, events] = open(false);
  // Must do nothing in a copy without an installer. If this or a start-up check had sent a
  // request, the feed count below would exceed the one from the explicit check.
  core->check_for_updates_if_due();
  auto available = check(*core);
  ASSERT_TRUE(available);
  EXPECT_EQ(*available, (UpdateCheck{UpdateCheck::Kind::Available, "1.0.71"}));
  EXPECT_EQ(requests("/feed"), 1u) << "quiet checks never run without APPIMAGE";
  EXPECT_EQ(core->app_state().update, state::UpdateState::Idle);
}

// Follows a ready update through to the exit event, which names the program to start again. By
// then the file holds the new package and has the old file's mode.
TEST_F(CoreUpdatesTest, InstallationReplacesTheAppImageAndAsksForTheRestart) {
  offer("1.0.71");
  auto [core, events] = open();
  ASSERT_TRUE(check(*core));
  core->install_update();
  // The state changes before the call returns, while the work itself goes on elsewhere; this is
  // what lets the second request be turned away.
  EXPECT_EQ(core->app_state().update, state::UpdateState::installing("1.0.71"));
  core->install_update();  // a second request starts nothing more
  auto exit = next_event<events::Exit>(events, 10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->executable, appimage);
  EXPECT_EQ(read_file(appimage), package);
  EXPECT_EQ(fs::status(appimage).permissions(), fs::perms(0755));
}

TEST_F(CoreUpdatesTest, AFailedInstallationEndsFailedAndWaitsForTheNextCheck) {
  offer("1.0.71");
  // The folder does not exist, so replacing the program fails with ENOENT. This has to be set
  // before opening, since the updater takes the path then.
  appimage = apps / "missing-folder" / "Tavrin.AppImage";
  auto [core, events] = open();
  ASSERT_TRUE(check(*core));
  core->install_update();
  // The failure arrives from another thread, so the state is polled, 500 times at 20 ms, or about
  // ten seconds at most.
  for (int i = 0; i < 500 && core->app_state().update.kind != state::UpdateState::Failed; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(core->app_state().update,
            state::UpdateState::failed("Tavrin could not install the update: " +
                                       std::error_code(ENOENT, std::generic_category()).message()));
  // Failed is not ready, so asking again changes nothing until a new check has run.
  core->install_update();
  EXPECT_EQ(core->app_state().update.kind, state::UpdateState::Failed);
  // The next check finds the package in place by its digest.
  auto ready = check(*core);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, UpdateCheck::Kind::Ready);
  // The package downloaded before the failure is used again, so the total stays at one.
  EXPECT_EQ(requests("/package"), 1u);
}

// Each case sets a single blocker and expects its own notice, with the update still ready for a
// later try.
TEST_F(CoreUpdatesTest, EveryBlockerShowsItsToastAndKeepsTheUpdateReady) {
  offer("1.0.71");
  auto [core, events] = open();
  ASSERT_TRUE(check(*core));
  using Snapshot = state::AppStateSnapshot;
  const std::pair<std::function<void(Snapshot&)>, const char*> cases[] = {
      {[](Snapshot& s) { s.recording_phase = state::RecordingPhase::Recording; },
       "Finish recording to update"},
      {[](Snapshot& s) { s.recording_phase = state::RecordingPhase::Processing; },
       "Wait for transcription to finish"},
      {[](Snapshot& s) { s.pending_utterance_saves = 1; }, "Wait for the session to finish saving"},
      {[](Snapshot& s) { s.pending_paste_text = "text"; }, "Paste or dismiss the pending text first"},
      {[](Snapshot& s) { s.running_retries = 1; }, "Wait for reprocessing to finish"},
      {[](Snapshot& s) { s.pending_clipboard_restores = 1; }, "Wait for the clipboard to be restored"},
      {[](Snapshot& s) {
         s.session_summary_refresh["s"].kind = state::SessionSummaryRefreshState::Refreshing;
       },
       "Wait for the session summary to finish"},
  };
  for (const auto& [block, text] : cases) {
    core->update_state([&](Snapshot& s) {
      // The order matters: the reset clears the previous case's blocker but also the update, so
      // ready is set again before the new blocker is applied.
      s = Snapshot{};
      s.update = state::UpdateState::ready("1.0.71");
      block(s);
    });
    core->install_update();
    auto toast = next_event<events::Toast>(events, 2s);
    ASSERT_TRUE(toast) << text;
    EXPECT_EQ(*toast, (events::Toast{text, events::ToastKind::Notice}));
    EXPECT_EQ(core->app_state().update, state::UpdateState::ready("1.0.71"));
  }
}

// Times are passed in, so no real clock is involved. A claim 100 ms short of the hour is refused
// and one at exactly 60 minutes is accepted. Refused claims must not move the last check: had the
// one at 10 minutes counted, the one at 60 would come only 50 minutes later and be refused.
TEST(UpdateDue, FollowsTheHourSinceTheLastCheck) {
  updates::Updater updater(updates::UpdaterOptions{});
  auto start = support::UtcTime{} + std::chrono::hours(24 * 365 * 50);
  EXPECT_TRUE(updater.claim_if_due(start));
  EXPECT_FALSE(updater.claim_if_due(start + 10min));
  EXPECT_FALSE(updater.claim_if_due(start + 3599900ms));
  EXPECT_TRUE(updater.claim_if_due(start + 60min));
  EXPECT_EQ(updater.last_check(), start + 60min);
  EXPECT_TRUE(updater.claim_if_due(start)) << "a clock set back is due";
}

// The three flags choose the sections. The import leaves out the middle one, so only prompts and
// dictionary entries are published. The destination already exists, which shows that an export
// replaces it.
TEST(CoreBackups, ExportThenImportPublishesTheChosenSections) {
  CoreHome home;
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto& [core, events] = *opened;
  TempDir dir;
  auto path = dir / "backup.json";
  write_file(path, "an older backup");
  ASSERT_TRUE(core->export_backup({true, true, true}, path));
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.starts_with("{\n  \"schemaVersion\": 2,")) << bytes;
  EXPECT_FALSE(fs::exists(dir / "backup.json.tmp"));

  // Discards what opening and exporting sent, so the events read next belong to the import.
  tavrin_testing::drain(events);
  ASSERT_TRUE(core->import_backup(path, {true, false, true}));
  std::vector<models::DataTable> changed;
  for (const auto& event : tavrin_testing::drain(events)) {
    if (const auto* data = std::get_if<events::DataChanged>(&event)) changed.push_back(data->table);
  }
  EXPECT_EQ(changed, (std::vector{models::DataTable::Prompts, models::DataTable::DictionaryEntries}));

  auto missing = core->import_backup(dir / "none.json", {true, true, true});
  ASSERT_FALSE(missing);
  // The expected text is taken from the system's own message for ENOENT, so it holds on any C
  // library.
  EXPECT_EQ(missing.error().message(), std::error_code(ENOENT, std::generic_category()).message());
}

// A core of its own and a folder for the files.
class CoreBackupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = home.open();
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
    core = opened_->core.get();
  }

  // Declared before the opened core, so the folder outlives the core that uses it.
  CoreHome home;
  std::optional<Opened> opened_;
  // Borrowed from the opened core above and valid only as long as that is.
  Core* core = nullptr;
  TempDir dir;
};

TEST_F(CoreBackupFiles, ExportTouchesNoFileButTheDestination) {
  // The names an export once wrote through, and a link's target.
  write_file(dir / "notes.json.tmp", "the user's notes");
  write_file(dir / "backup.json.tmp", "another file");
  write_file(dir / "target.txt", "the link's target");
  // Exporting to this name must replace the link itself. Writing through it would overwrite the
  // target, which is checked below.
  fs::create_symlink(dir / "target.txt", dir / "linked.json");
  for (const char* name : {"notes.json", "linked.json", "new.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(core->export_backup({true, true, true}, dir / name));
    EXPECT_TRUE(read_file(dir / name).starts_with("{\n  \"schemaVersion\": 2,"));
  }
  EXPECT_FALSE(fs::is_symlink(dir / "linked.json"));
  EXPECT_EQ(read_file(dir / "notes.json.tmp"), "the user's notes");
  EXPECT_EQ(read_file(dir / "backup.json.tmp"), "another file");
  EXPECT_EQ(read_file(dir / "target.txt"), "the link's target");
  // Nothing else is left beside them.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.exists() ? 1 : 0;
  // The three files written first, the link's name now holding a plain file, and the two new
  // exports: six in all. A temporary file left behind would make it seven.
  EXPECT_EQ(files, 6u);

  // A failed export (the destination is a folder) leaves it and no temporary file.
  fs::create_directories(dir / "folder.json" / "inside");
  EXPECT_FALSE(core->export_backup({true, true, true}, dir / "folder.json"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.json" / "inside"));
  files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.exists() ? 1 : 0;
  // The six from before plus the folder; the iterator does not descend, so its child is not
  // counted.
  EXPECT_EQ(files, 7u);
}

TEST_F(CoreBackupFiles, ImportRefusesFilesThatAreNoBackupWithoutReadingThem) {
  // Larger than 64 MiB, without taking the disk (a sparse file).
  const auto huge = dir / "huge.json";
  write_file(huge, "{");
  // One byte past the limit, so the size alone must cause the refusal.
  fs::resize_file(huge, backup::max_backup_file_size + 1);
  const auto pipe = dir / "pipe.json";
  // Nothing ever writes to this pipe, so an import that simply opened it for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {huge, "This file is larger than 64 MiB, too large for a backup."},
      {pipe, "This is not a backup file."},
      {dir.path(), "This is not a backup file."},
  };
  for (const auto& c : cases) {
    auto imported = core->import_backup(c.path, {true, true, true});
    ASSERT_FALSE(imported) << c.path;
    EXPECT_EQ(imported.error().message(), c.message);
  }
}

TEST_F(CoreBackupFiles, ImportSkipsPromptsNamedNoneOrAutoAndSaysSo) {
  // The doubled braces are fmt's escape for literal ones. The id also goes into the name, so each
  // entry can be told apart.
  auto prompt = [](std::string_view id) {
    return fmt::format(
        R"({{"id": "{}", "name": "P {}", "instructions": "", "prompt": "", "usage": 0, "isPinned": false, "optimized": false}})",
        id, id);
  };
  write_file(dir / "backup.json",
             R"({"schemaVersion": 2, "exportedAt": "2026-01-01T00:00:00Z", "prompts": [)" + prompt("none") +
                 "," + prompt("AUTO") + "," + prompt("kept") + "," + prompt("Auto") + "," + prompt(" none") +
                 "]}");
  support::log::Capture capture(spdlog::level::warn);
  // The import as a whole succeeds although three of its five prompts are skipped.
  ASSERT_TRUE(core->import_backup(dir / "backup.json", {true, false, false}));
  auto stored = core->list_prompts();
  ASSERT_TRUE(stored);
  std::vector<std::string> ids;
  for (const auto& p : *stored) ids.push_back(p.id);
  // Looks for single ids instead of comparing the whole list, so other prompts in the store do not
  // matter.
  EXPECT_NE(std::ranges::find(ids, "kept"), ids.end());
  EXPECT_NE(std::ranges::find(ids, " none"), ids.end());  // not the reserved word itself
  // The reserved words match in any letter case, and each warning quotes the id as the file
  // spelled it.
  for (const char* reserved : {"none", "AUTO", "Auto"}) {
    EXPECT_EQ(std::ranges::find(ids, reserved), ids.end()) << reserved;
    EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::app",
                                 fmt::format("the backup's prompt \"{}\" was not imported: \"none\" and "
                                             "\"auto\" name no prompt",
                                             reserved)))
        << reserved;
  }
}

}  // namespace
}  // namespace tavrin_core::app
