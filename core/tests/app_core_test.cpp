/*
 * Opens real cores on temporary homes and checks what a start creates, adopts, refuses or leaves
 * alone on disk, then how an open core behaves and how it ends. Tests plant files or environment
 * variables before opening, because the start reads them; afterwards they look at the files, the
 * stored prompts and the queued events. Events wait in a queue, so a test drains it before an
 * action whose events it wants to see alone. Thread checks compare with counts taken before the
 * core was opened. The last test covers the choice of data directory without a core.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "core/app/application.h"
#include "core/app/core.h"
#include "core/app/private_folder.h"
#include "core/app/tasks.h"
#include "core/audio/capture.h"
#include "core/credentials.h"
#include "core/credentials/identity.h"
#include "core/db/database.h"
#include "core/default_prompts.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "testing/core_home.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin_core::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin_testing::CoreHome;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;

// Gives the permission bits without the file type, so a folder with st_mode 040700 reads as 0700.
// A path that can't be read gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Creates the missing parent folders too, so a test can plant a file in a data folder before a
// core has made it.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as an empty string, so a comparison with real content fails instead of the
// read.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A failed listing comes back as one name in parentheses, so the comparison in the test fails and
// prints the database's message.
std::vector<std::string> prompt_names(const Core& core) {
  std::vector<std::string> names;
  auto prompts = core.database().list_prompts();
  if (!prompts) return {"(" + prompts.error().message + ")"};
  for (const auto& prompt : *prompts) names.push_back(prompt.name);
  return names;
}

// The new id makes each saved prompt a separate row, even when names repeat.
models::Prompt prompt_named(std::string name) {
  models::Prompt prompt;
  prompt.id = models::new_id();
  prompt.name = std::move(name);
  prompt.prompt = "Rewrite:";
  return prompt;
}

// Restores the process umask when the test ends.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is the value the destructor puts back. The mask
  // belongs to the whole process, so leaving it changed would affect the tests that follow.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(CoreOpen, AFreshHomeIsSeededOnceAndTheFirstEventIsTheSnapshot) {
  CoreHome home;
  ScopedUmask open_umask(0);  // the modes must not come from the umask
  auto first = home.open();
  ASSERT_TRUE(first) << first.error().message();
  auto& core = *first->core;

  EXPECT_EQ(mode_of(home.data_folder()), 0700u);
  // The -wal and -shm files are there because the core still has its database open in write-ahead
  // mode.
  for (const char* file : {"Tavrin.sqlite", "Tavrin.sqlite-wal", "Tavrin.sqlite-shm", "preferences.json"}) {
    ASSERT_TRUE(fs::exists(home.data_folder() / file)) << file;
    EXPECT_EQ(mode_of(home.data_folder() / file), 0600u) << file;
  }
  EXPECT_TRUE(core.preferences().hasCreatedDefaultPrompts);
  EXPECT_NE(read(home.data_folder() / "preferences.json").find("\"hasCreatedDefaultPrompts\": true"),
            std::string::npos);
  EXPECT_EQ(prompt_names(core).size(), default_prompts::DEFAULT_PROMPTS.size());

  auto events = tavrin_testing::drain(first->events);
  ASSERT_FALSE(events.empty());
  // get_if gives null for another kind of event, and the assertion below then prints the name of
  // the one that came first.
  auto* snapshot = std::get_if<events::StateChanged>(&events.front());
  ASSERT_NE(snapshot, nullptr) << events::name(events.front());
  EXPECT_EQ(snapshot->snapshot, core.app_state());
  EXPECT_EQ(snapshot->snapshot.selected_prompt_id, "auto");
  EXPECT_TRUE(snapshot->snapshot.is_onboarding);
  EXPECT_EQ(snapshot->snapshot.onboarding_choices.size(), default_prompts::FEATURED_PROMPTS.size());

  // A prompt the user deleted stays deleted: the second start seeds nothing.
  const std::string deleted_id(default_prompts::DEFAULT_PROMPTS.front().id);
  ASSERT_TRUE(core.database().delete_prompt(deleted_id));
  // The first core is still open, so for the rest of the test two cores share one home and one
  // database.
  auto second = home.open();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(prompt_names(*second->core).size(), default_prompts::DEFAULT_PROMPTS.size() - 1);
  EXPECT_FALSE(second->core->database().find_prompt(deleted_id).value().has_value());
  auto again = tavrin_testing::drain(second->events);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(std::holds_alternative<events::StateChanged>(again.front()));
}

TEST(CoreOpen, AnEarlierInstallIsAdoptedOnce) {
  CoreHome home;
  const fs::path earlier = home.data_home() / "app.tavrin.Tavrin.Beta";
  // The stored flag says the default prompts were already created, so the new core must seed none
  // and the adopted prompt stays the only one.
  write(earlier / "preferences.json",
        R"({"hasCreatedDefaultPrompts": true, "hasCompletedOnboarding": true, "onboardingLastStep": 4,)"
        R"( "settings": {"selectedLanguageCode": "de"}})");
  {
    // The block closes this connection before the core starts, so the earlier database is complete
    // on disk and not in use when it is adopted.
    auto database = db::Database::open(earlier / "Tavrin.sqlite");
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->save_prompt(prompt_named("From the beta")));
  }

  auto first = home.open();
  ASSERT_TRUE(first) << first.error().message();
  // One name proves two things: the earlier database was taken over, and no default prompts were
  // added to it.
  EXPECT_EQ(prompt_names(*first->core), std::vector<std::string>{"From the beta"});
  EXPECT_EQ(first->core->get_settings().selectedLanguageCode, "de");
  EXPECT_EQ(mode_of(home.data_folder() / "preferences.json"), 0600u);
  // A zero wait is enough because the snapshot is already queued when open returns.
  auto snapshot = tavrin_testing::next_event<events::StateChanged>(first->events, 0ms);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->snapshot.is_onboarding);
  EXPECT_EQ(snapshot->snapshot.onboarding_last_step, 4);
  EXPECT_TRUE(snapshot->snapshot.onboarding_choices.empty());  // no featured prompt is stored

  // Later changes to the earlier install are not copied again.
  {
    auto database = db::Database::open(earlier / "Tavrin.sqlite");
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->save_prompt(prompt_named("Added later")));
  }
  // The data folder now exists with its own database, which wins over the changed earlier install.
  auto second = home.open();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(prompt_names(*second->core), std::vector<std::string>{"From the beta"});
}

TEST(CoreOpen, WithoutADataDirectoryItFails) {
  CoreHome home;
  auto parts = home.parts();
  // An empty optional stands for a system that can't name a data folder. Opening must report that
  // instead of picking some other place.
  parts.data_directory = [] { return std::optional<fs::path>(); };
  auto opened = Core::open(std::move(parts));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "The app data folder is unavailable.");
}

TEST(CoreOpen, ADataHomeThatCannotBeCreatedLeavesNothingBehind) {
  CoreHome home;
  write(home.data_home() / "occupied", "a file where a folder should be");
  // The path runs through a regular file, so creating the folder fails with the system's "Not a
  // directory" and open has to pass that reason on.
  ScopedEnv data_home("XDG_DATA_HOME", (home.data_home() / "occupied" / "share").c_str());
  auto opened = home.open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message().find("cannot create the data folder"), std::string::npos)
      << opened.error().message();
  EXPECT_NE(opened.error().message().find("Not a directory"), std::string::npos) << opened.error().message();
  // Lists the whole data home: the planted file must be the only entry, with no half-made folder
  // beside it.
  std::vector<fs::path> left(fs::directory_iterator(home.data_home()), fs::directory_iterator());
  EXPECT_EQ(left, std::vector<fs::path>{home.data_home() / "occupied"});
  EXPECT_EQ(read(home.data_home() / "occupied"), "a file where a folder should be");
}

TEST(CoreOpen, AnEarlierDatabaseThatCannotBeAdoptedLeavesTheEarlierInstallAlone) {
  CoreHome home;
  const fs::path earlier = home.data_home() / "app.tavrin.Tavrin.Preview";
  write(earlier / "preferences.json", "{}");
  // SQLite files begin with a fixed header, which 4096 times 'x' lacks, so the file can't be
  // opened as a database.
  write(earlier / "Tavrin.sqlite", std::string(4096, 'x'));  // not a database

  auto opened = home.open();
  // A failed adoption doesn't stop the start: the core opens with a database of its own.
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(fs::exists(home.data_folder() / "Tavrin.sqlite"));
  // The earlier install is untouched, so a later start can try again.
  EXPECT_EQ(read(earlier / "preferences.json"), "{}");
  EXPECT_EQ(fs::file_size(earlier / "Tavrin.sqlite"), 4096u);
}

TEST(CoreOpen, AnExistingDataFolderIsKeptWhenTheStoreFails) {
  CoreHome home;
  // SQLite can't open a folder as a database file, so the store fails after the data folder has
  // been found.
  fs::create_directories(home.data_folder() / "Tavrin.sqlite");  // a folder where the database should be
  write(home.data_folder() / "keep.txt", "mine");
  auto opened = home.open();
  ASSERT_FALSE(opened);
  // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
  EXPECT_EQ(opened.error().message().rfind("Database error: ", 0), 0u) << opened.error().message();
  EXPECT_EQ(read(home.data_folder() / "keep.txt"), "mine");
  // Preferences record that the default prompts were created. Left behind by a failed start, they
  // could keep a later one from seeding.
  EXPECT_FALSE(fs::exists(home.data_folder() / "preferences.json"));
}

TEST(PrivateFolder, TakesBackWhatItMadeUnlessKept) {
  TempDir root;
  {
    // Without keep, the destructor removes the folder with its contents and also the parents that
    // create had to make: here data, b and a go, while the root, which was there before, stays.
    PrivateFolder folder;
    ASSERT_TRUE(folder.create(root / "a/b/data"));
    EXPECT_EQ(mode_of(root / "a/b/data"), 0700u);
    write(root / "a/b/data" / "half.txt", "x");
  }
  EXPECT_FALSE(fs::exists(root / "a"));
  {
    PrivateFolder folder;
    // The trailing slash gives the path an empty last component, which must still lead to the same
    // folder.
    ASSERT_TRUE(folder.create(root / "a/b/data/"));
    folder.keep();
  }
  EXPECT_TRUE(fs::is_directory(root / "a/b/data"));
  {
    // Made before: left alone, mode and content.
    fs::permissions(root / "a/b/data", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // create succeeds on an existing folder but doesn't take it over, so the destructor leaves it
    // in place even though keep isn't called.
    PrivateFolder folder;
    ASSERT_TRUE(folder.create(root / "a/b/data"));
  }
  // 0750 is all for the owner plus read and execute for the group, as set above. A folder made by
  // create would have 0700.
  EXPECT_EQ(mode_of(root / "a/b/data"), 0750u);
}

TEST(CoreOpen, ADataFolderNameThatIsNotTextOpensWithoutSync) {
  support::log::Capture capture;
  CoreHome home;
  // The byte 0xff never occurs in UTF-8, so this name is a valid Linux path but not valid text.
  ScopedEnv data_home("XDG_DATA_HOME", (home.data_home() / "caf\xff").c_str());
  auto parts = home.parts();
  parts.open_sync = true;
  auto opened = Core::open(std::move(parts));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(
      capture.contains(spdlog::level::err, "tavrin_core::app",
                       "Tavrin Sync unavailable: Tavrin Sync can't open a data folder with this name."));
  // Sync is optional to a start: its failure is logged, the service stays empty and the database
  // opens in the same folder.
  EXPECT_FALSE(opened->core->sync_service());
  EXPECT_TRUE(fs::exists(home.data_home() / "caf\xff" / "app.tavrin.Tavrin" / "Tavrin.sqlite"));
}

TEST(CoreOpen, TheCoreHandsOutCopies) {
  CoreHome home;
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto& core = *opened->core;
  // Changes below go to local values. If the core handed out references to its state, they would
  // show up in the next reads, past its lock and without an event.
  settings::Preferences preferences = core.preferences();
  preferences.settings.selectedLanguageCode = "fr";
  preferences.hasCompletedOnboarding = true;
  EXPECT_EQ(core.get_settings().selectedLanguageCode, "en");
  EXPECT_FALSE(core.preferences().hasCompletedOnboarding);
  state::AppStateSnapshot snapshot = core.app_state();
  snapshot.session_title = "changed in the copy";
  EXPECT_EQ(core.get_app_state().session_title, "");
}

TEST(CoreOpen, TheAudioSourceIsTheChosenMicrophoneOrTheDefault) {
  CoreHome home;
  // Written before the core opens, since the choice is read from the preferences at the start.
  write(home.data_folder() / "preferences.json", R"({"settings": {"selectedMicrophoneId": "USB Mic"}})");
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  audio::Source chosen = opened->core->audio_source();
  auto* microphone = std::get_if<audio::Source::Microphone>(&chosen.input);
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->device_name, std::optional<std::string>("USB Mic"));

  // A second home without stored preferences. No device name means the default input, not that
  // there is no source.
  CoreHome other;
  auto fresh = other.open();
  ASSERT_TRUE(fresh) << fresh.error().message();
  audio::Source fallback = fresh->core->audio_source();
  auto* default_input = std::get_if<audio::Source::Microphone>(&fallback.input);
  ASSERT_NE(default_input, nullptr);
  EXPECT_EQ(default_input->device_name, std::nullopt);
}

TEST(CoreOpen, ATaskThatFailsHoldingTheStateLockLeavesTheCoreUsable) {
  CoreHome home;
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  // The task captures this shared pointer, so the core stays alive while the task runs.
  auto core = opened->core;
  tavrin_testing::drain(opened->events);

  // The exception leaves update_state while the state lock is held. It must release the lock on
  // the way out and reach the caller through the task's result, not end the worker thread.
  auto failed = core->spawn([core]() -> boost::asio::awaitable<void> {
    core->update_state([](state::AppStateSnapshot& snapshot) {
      snapshot.session_title = "half done";
      throw std::runtime_error("the change broke");
    });
    // Never reached, but a lambda needs co_return or co_await in its body to be a coroutine.
    co_return;
  });
  auto result = failed.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the change broke");

  // The value as the failed change left it; nothing was published for it.
  EXPECT_EQ(core->app_state().session_title, "half done");
  EXPECT_TRUE(tavrin_testing::drain(opened->events).empty());
  // This call would hang if the failed change had left the lock held.
  core->update_state([](state::AppStateSnapshot& snapshot) { snapshot.session_title = "whole"; });
  auto published = tavrin_testing::next_event<events::StateChanged>(opened->events, 0ms);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->snapshot.session_title, "whole");
}

TEST(CoreOpen, BlockingWorkRunsOnThePoolAndItsFailureBecomesACommandError) {
  CoreHome home;
  // The fake desktop gets its application and icon first, and the core's commands then answer from
  // it.
  home.desktop().set_installed_applications(
      {{"Editor", "org.example.Editor", "/usr/share/applications/e.desktop"}});
  home.desktop().set_app_icon("/usr/share/applications/e.desktop", "data:image/png;base64,AAAA");
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto core = opened->core;
  auto& runtime = core->runtime();

  // block_on wraps the command's own result in another one: the outer tells whether the task
  // finished, the inner whether the work succeeded. Hence the double checks and double
  // dereferences below.
  auto thread = runtime.block_on(
      core->run_blocking([](const std::shared_ptr<Core>&) { return support::current_thread_name(); }));
  ASSERT_TRUE(thread && *thread);
  EXPECT_EQ(**thread, "tavrin-core");

  // The outer result is fine here and the inner one holds the error. The exception's text gets the
  // prefix "task failed: ", while a task started with spawn reports the bare text.
  auto failed = runtime.block_on(core->run_blocking(
      [](const std::shared_ptr<Core>&) -> int { throw std::runtime_error("the device vanished"); }));
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message(), "task failed: the device vanished");

  auto applications = runtime.block_on(core->list_installed_applications());
  ASSERT_TRUE(applications && *applications);
  ASSERT_EQ((*applications)->size(), 1u);
  EXPECT_EQ((*applications)->front().bundle_identifier, "org.example.Editor");
  auto icon = runtime.block_on(core->get_app_icon("/usr/share/applications/e.desktop"));
  ASSERT_TRUE(icon && *icon);
  EXPECT_EQ(**icon, std::optional<std::string>("data:image/png;base64,AAAA"));
  // An unknown application is a success without an icon, not an error.
  auto no_icon = runtime.block_on(core->get_app_icon("/elsewhere.desktop"));
  ASSERT_TRUE(no_icon && *no_icon);
  EXPECT_EQ(**no_icon, std::nullopt);
}

TEST(CoreOpen, ThreadsCarryTheirNames) {
  CoreHome home;
  // Counted before opening, so threads left from elsewhere in the process don't matter. Linux
  // keeps at most 15 characters of a thread name and "tavrin-other-audio" has 18, so it is looked
  // up in its kernel form.
  const int core_threads = tavrin_testing::threads_named("tavrin-core");
  const int audio_threads = tavrin_testing::threads_named(support::kernel_thread_name("tavrin-other-audio"));
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-core", core_threads + 2, 5s));
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named(support::kernel_thread_name("tavrin-other-audio"),
                                                     audio_threads + 1, 5s));
}

// The owners let go of the core while its background tasks run (the
// permission watch, the update loop, the automatic reasoning choice and,
// with sync, the engine's own connection and its two tasks): the core is
// destroyed, its threads end and the last connection to its database closes.
TEST(CoreClose, LettingGoOfTheCoreEndsItsThreadsAndClosesItsDatabase) {
  // Each case opens its own core. let_go_on_a_worker moves the last owner into a task, so the core
  // is destroyed on one of its own threads, where a plain join of every thread would include the
  // current one.
  struct Case {
    const char* name;
    bool sync;
    bool let_go_on_a_worker;
  };
  for (const Case& c : {Case{"without sync", false, false}, Case{"with sync", true, false},
                        Case{"the last owner in a task", true, true}}) {
    SCOPED_TRACE(c.name);
    CoreHome home;
    const std::vector<std::string> names{support::kernel_thread_name("tavrin-core"),
                                         support::kernel_thread_name("tavrin-dictation"),
                                         support::kernel_thread_name("tavrin-other-audio")};
    std::vector<int> before;
    for (const auto& name : names) before.push_back(tavrin_testing::threads_named(name));
    auto parts = home.parts();
    parts.open_sync = c.sync;
    auto opened = Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    // Watches the core without owning it; a shared pointer here would keep it alive and the test
    // could never see it end.
    const std::weak_ptr<Core> core = opened->core->weak_from_this();
    // SQLite deletes the -wal file when the last connection closes properly, so its absence at the
    // end shows that no connection is left.
    const fs::path wal = home.data_folder() / (std::string(db::DATABASE_FILE_NAME) + "-wal");
    // Blocking work names the pool's threads too.
    auto listed = opened->core->runtime().block_on(
        opened->core->run_blocking([](const std::shared_ptr<Core>& held) { return held->list_prompts(); }));
    ASSERT_TRUE(listed && *listed);
    ASSERT_TRUE(fs::exists(wal));
    // Waits until the dictation thread has started. Otherwise the count could still equal the
    // earlier one at the end, and the check would pass without the thread ever having run.
    ASSERT_TRUE(tavrin_testing::wait_for_threads_named(names[1], before[1] + 1, 10s));

    if (c.let_go_on_a_worker) {
      // Taken before the move, because opened->core is empty once the task owns the core.
      auto& runtime = opened->core->runtime();
      runtime.spawn([owner = std::move(opened->core)]() -> boost::asio::awaitable<void> { co_return; });
      opened->core.reset();
      // The destruction happens on another thread at a time of its own, so it is polled for,
      // unlike in the other branch.
      EXPECT_TRUE(tavrin_testing::eventually([&] { return core.expired(); }, 10s));
    } else {
      opened->core.reset();
      // Closed and destroyed before the last owner's reset returns.
      EXPECT_TRUE(core.expired());
    }
    // Threads may take a moment to vanish from the system's list, and each name must fall back to
    // its own earlier count rather than to zero.
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(tavrin_testing::wait_for_threads_named(names[i], before[i], 10s)) << names[i];
    EXPECT_FALSE(fs::exists(wal)) << "a connection to the database is still open";
  }
}

TEST(CoreOpen, WithoutAStoredTransactionIdThereIsNoAccountIdentity) {
  CoreHome home;
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto paid = opened->core->paid_authorization();
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error().message(), std::string(tavrin_core::credentials::no_transaction_id_message));

  // Stored through the open core: the next call finds it without a restart, so the missing id
  // wasn't remembered.
  ASSERT_TRUE(opened->core->credentials()->write(credentials::license_service,
                                                 credentials::transaction_id_account, "T-1"));
  auto first = opened->core->paid_authorization();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->transaction_id, "T-1");
  auto second = opened->core->paid_authorization();
  ASSERT_TRUE(second) << second.error().message();
  // The device id must stay the same from call to call, since it identifies this installation
  // together with the transaction id.
  EXPECT_EQ(second->device_id, first->device_id);
}

}  // namespace
}  // namespace tavrin_core::app

namespace tavrin_core::app {
namespace {

TEST(DataDirectory, FollowsTheXdgDataHome) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::filesystem::path> expected;
  };
  // An absolute XDG_DATA_HOME is used as it is. Unset, empty and relative values all fall back to
  // .local/share under HOME, so "relative/share" never resolves against the working directory.
  const std::vector<Case> cases = {
      {"/data/share", "/home/ana", "/data/share/app.tavrin.Tavrin"},
      {nullptr, "/home/ana", "/home/ana/.local/share/app.tavrin.Tavrin"},
      {"", "/home/ana", "/home/ana/.local/share/app.tavrin.Tavrin"},
      {"relative/share", "/home/ana", "/home/ana/.local/share/app.tavrin.Tavrin"},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable, which is a different case from setting it to an empty
    // string.
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(data_directory(), c.expected) << (c.data_home ? c.data_home : "(unset)");
  }
  // Without HOME the user database names the home folder.
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  // The home folder depends on the account that runs the test, so only the absolute form and the
  // last component can be checked.
  auto from_database = data_directory();
  ASSERT_TRUE(from_database);
  EXPECT_TRUE(from_database->is_absolute());
  EXPECT_EQ(from_database->filename(), "app.tavrin.Tavrin");
}

}  // namespace
}  // namespace tavrin_core::app
