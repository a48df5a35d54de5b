/*
 * Builds the core from the parts it is given, starts its background work and takes both down
 * again. Opening gathers the data folder, credentials, database, preferences, runtime and desktop
 * as locals, then moves them through one struct into the private constructor. What needs a shared
 * core, such as the dictation controller, the shortcut listener and the spawned tasks, is attached
 * only afterwards. A step that fails returns early, and the locals made so far unwind in reverse.
 * Closing and destruction share one teardown that runs once.
 */
#include "core/app/core.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/api/client.h"
#include "core/app/dictation_host.h"
#include "core/app/open.h"
#include "core/app/private_folder.h"
#include "core/app/prompt_choices.h"
#include "core/app/tasks.h"
#include "core/audio/capture.h"
#include "core/credentials.h"
#include "core/credentials/identity.h"
#include "core/db/database.h"
#include "core/dictation/controller.h"
#include "core/earlier_data.h"
#include "core/hotkeys.h"
#include "core/other_audio.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/sync/service.h"
#include "core/updates/updater.h"

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Carries the prepared parts from open to the constructor, which has no way to return an error.
// The constructor moves the parts out, so the value is spent afterwards.
struct Core::Built {
  events::EventSender events;
  std::unique_ptr<runtime::Runtime> runtime;
  db::Database database;
  std::unique_ptr<const api::ApiClient> api;
  std::unique_ptr<platform::Desktop> desktop;
  std::unique_ptr<const other_audio::OtherAudio> other_audio;
  std::shared_ptr<credentials::CredentialStore> credentials;
  fs::path data_dir;
  settings::PreferencesStore preferences;
  models::Permissions permissions;
  std::chrono::milliseconds permission_poll_interval;
  std::chrono::milliseconds auto_reasoning_delay;
  ClipboardOpener clipboard;
  std::chrono::milliseconds retry_transcription_limit;
  dictation::RetryLimits retry_processing;
  std::chrono::milliseconds summary_delay;
  std::chrono::milliseconds summary_limit;
  std::shared_ptr<updates::Updater> updater;
};

// Members are initialised in the order core.h declares them, whatever the order here. credentials_
// has to come before identity_, which copies from the member because built.credentials is already
// moved from, and settings_ before onboarding_, which takes its store. The components receive
// *this while the core is still under construction, so their constructors must not use later
// members or shared_from_this. controller_ stays null until open sets it.
Core::Core(Built built)
    : events_(std::move(built.events)),
      runtime_(std::move(built.runtime)),
      database_(std::make_unique<const db::Database>(std::move(built.database))),
      api_(std::move(built.api)),
      desktop_(std::move(built.desktop)),
      other_audio_(std::move(built.other_audio)),
      credentials_(std::move(built.credentials)),
      identity_(std::make_unique<credentials::DeviceIdentity>(credentials_)),
      data_dir_(std::move(built.data_dir)),
      settings_(*this, std::move(built.preferences)),
      permissions_(*this, built.permissions, built.permission_poll_interval),
      paste_(*this, std::move(built.clipboard)),
      panel_(*this),
      auto_reasoning_(*this, built.auto_reasoning_delay),
      records_(*this),
      transcriptions_(*this),
      summaries_(*this, built.summary_delay, built.summary_limit),
      onboarding_(*this, settings_.store()),
      sync_commands_(*this),
      updates_(*this, std::move(built.updater)),
      queries_(*this),
      controls_(*this),
      reprocessing_(*this, built.retry_transcription_limit, built.retry_processing),
      backups_(*this) {}

Core::~Core() {
  // Only reached without close when nothing else holds the core any more
  // (a failed open): the dictation thread must not be asked to reach it.
  close_parts(false);
}

void Core::close() { close_parts(true); }

void Core::close_parts(bool recordings) {
  // The first caller decides whether recordings are finished: after close() has run, the
  // destructor's call does nothing. A second thread arriving meanwhile waits here until the first
  // is through.
  std::call_once(closed_, [&] {
    // Has to precede runtime_->close(), which cancels the tasks still running. controller_ is null
    // when the core is torn down before open has set it.
    if (controller_ && recordings) controller_->finish_recordings();
    runtime_->close();
    if (controller_) controller_->end();
    sync_commands_.close();
  });
}

// The result points at the same object but has its own reference count, and its deleter owns the
// inner reference. With two owner copies and three held by tasks, dropping the two closes the core
// at once, while the object lives until the three are gone. shared_from_this still gives inner
// references, because the inner pointer was made first.
std::shared_ptr<Core> Core::owners_reference(std::shared_ptr<Core> core) {
  Core* raw = core.get();
  return std::shared_ptr<Core>(raw, [core = std::move(core)](Core*) mutable {
    if (!core->runtime().is_worker_thread()) {
      core->close();
      // Lets go right away; the deleter itself can outlive this call if a weak pointer to the
      // owners' reference remains.
      core.reset();
      return;
    }
    // A worker cannot stop the runtime it runs on.
    std::thread([core = std::move(core)] { core->close(); }).detach();
  });
}

std::expected<Opened, CommandError> Core::open(OpenParts parts) {
  // The data folder. It is made private before anything is written into it
  // (the adoption of an earlier install is the first writer). What this
  // start made is removed again when the start fails.
  std::optional<fs::path> data_dir = parts.data_directory ? parts.data_directory() : std::nullopt;
  if (!data_dir) return std::unexpected(CommandError("The app data folder is unavailable."));
  // Declared before the database and preferences, so on an early return it is destroyed after they
  // are.
  PrivateFolder folder;
  if (auto made = folder.create(*data_dir); !made) return std::unexpected(CommandError::from(made.error()));

  if (auto adopted = earlier_data::adopt(*data_dir); !adopted) return std::unexpected(adopted.error());

  std::shared_ptr<credentials::CredentialStore> credentials = credentials::system_store(*data_dir);

  auto api =
      std::make_unique<const api::ApiClient>(parts.api ? parts.api() : api::ApiClient::from_environment());

  auto database = db::Database::open(*data_dir / db::DATABASE_FILE_NAME);
  if (!database) return std::unexpected(CommandError::from(database.error()));

  auto preferences = settings::PreferencesStore::open(*data_dir / earlier_data::PREFERENCES_FILE_NAME);
  // The flag is saved after the seeding. A start that fails between the two seeds again next time,
  // whereas the opposite order could leave a folder marked as seeded without its prompts.
  if (!preferences.preferences().hasCreatedDefaultPrompts) {
    if (auto seeded = database->seed_default_prompts(); !seeded) {
      return std::unexpected(CommandError::from(seeded.error()));
    }
    auto saved = preferences.update([](settings::Preferences& p) { p.hasCreatedDefaultPrompts = true; });
    if (!saved) return std::unexpected(CommandError::from(saved.error()));
  }

  auto runtime = runtime::Runtime::create(parts.runtime);
  if (!runtime) return std::unexpected(CommandError::from(runtime.error()));

  if (!parts.desktop) return std::unexpected(CommandError("The desktop layer is unavailable."));
  std::unique_ptr<platform::Desktop> desktop = parts.desktop();
  if (!desktop) return std::unexpected(CommandError("The desktop layer is unavailable."));
  models::Permissions permissions = desktop->permissions();

  auto [sender, receiver] = support::channel<events::CoreEvent>();

  // Spawned after the checks above, so their failures leave no audio worker behind.
  auto other_audio =
      std::make_unique<const other_audio::OtherAudio>(other_audio::OtherAudio::spawn(parts.other_audio));

  // make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<Core> core(new Core(Built{
      .events = std::move(sender),
      .runtime = std::move(*runtime),
      .database = std::move(*database),
      .api = std::move(api),
      .desktop = std::move(desktop),
      .other_audio = std::move(other_audio),
      .credentials = std::move(credentials),
      .data_dir = *data_dir,
      .preferences = std::move(preferences),
      .permissions = permissions,
      .permission_poll_interval = parts.permission_poll_interval,
      .auto_reasoning_delay = parts.auto_reasoning_delay,
      .clipboard = std::move(parts.clipboard),
      .retry_transcription_limit = parts.retry_transcription_limit,
      .retry_processing = parts.retry_processing,
      .summary_delay = parts.summary_delay,
      .summary_limit = parts.summary_limit,
      .updater = std::make_shared<updates::Updater>(parts.updater()),
  }));

  // Must be set before shortcuts, sync or tasks can issue commands, since dictation_controller()
  // aborts on null.
  if (parts.controller) {
    core->controller_ = parts.controller(core);
  } else {
    core->controller_ = std::make_shared<dictation::Controller>(
        dictation::Controller::spawn(std::make_shared<DictationHost>(core)));
  }

  // The last step that can fail. The core already exists, but the listener, sync and tasks below
  // have not started, so returning drops the local reference without them holding on to it.
  auto options = core->prompt_options();
  if (!options) return std::unexpected(options.error());

  // Copied first, so the settings lock is not taken inside the state lock that update_state holds.
  settings::Preferences stored = core->preferences();
  core->update_state([&](state::AppStateSnapshot& snapshot) {
    snapshot.selected_prompt_id = "auto";
    snapshot.is_onboarding = !stored.hasCompletedOnboarding;
    snapshot.onboarding_last_step = stored.onboardingLastStep;
    snapshot.onboarding_choices = featured_choices(*options);
  });

  hotkeys::listen(core);

  if (parts.open_sync) SyncCommands::open_sync(core, parts.sync_timing);

  core->schedule_auto_reasoning_choice();
  // Without this task the permissions read during open stand until something refreshes them. The
  // captured core keeps the object alive while the task exists, which is why the owners' reference
  // closes the core explicitly.
  if (core->desktop().permissions_may_change())
    core->spawn([core]() -> boost::asio::awaitable<void> {
      auto watching = core->permissions().watch();
      co_await std::move(watching);
    });

  core->spawn([core]() -> boost::asio::awaitable<void> {
    auto checking = core->open_updates();
    co_await std::move(checking);
  });

  // Without this, a successful first start would remove the folder it had just made.
  folder.keep();
  return Opened{owners_reference(std::move(core)), std::move(receiver)};
}

void Core::shutdown() {
  other_audio_->shutdown();
  paste_.hand_over();
}

// The temporary lock lasts until the end of the full expression, so the copy is complete before it
// is released.
state::AppStateSnapshot Core::app_state() { return *lock(state_); }

// Reads the settings on each call, so a newly chosen microphone applies from the next call.
audio::Source Core::audio_source() { return audio::Source::microphone(get_settings().selectedMicrophoneId); }

std::expected<api::PaidAuthorization, CommandError> Core::paid_authorization() {
  auto paid = identity_->paid_authorization();
  if (!paid) return std::unexpected(CommandError(paid.error()));
  return std::move(*paid);
}

CommandError Core::paid_request_error(const api::ApiError& error) const { return CommandError::from(error); }

std::expected<std::vector<models::PromptOption>, CommandError> Core::prompt_options() const {
  auto prompts = database_->list_prompts();
  if (!prompts) return std::unexpected(CommandError::from(prompts.error()));
  return prompt_selection::prompt_options(*prompts);
}

// A reference cannot express a missing controller, so the process ends; callers that must cope
// with null use controller() instead.
const dictation::Controller& Core::dictation_controller() const {
  if (!controller_) {
    fmt::print(stderr, "the dictation controller starts with the core\n");
    std::abort();
  }
  return *controller_;
}

void Core::open_main_window() { show_main_window(std::nullopt); }

}  // namespace tavrin_core::app
