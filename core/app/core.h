#pragma once
// The engine facade. Exactly one Core exists per process: `open` builds it,
// starts its runtime and background work, and hands back a shared reference
// together with the receiving end of the event channel. The interface thread
// calls its methods directly; the dictation thread, the shortcut listener and
// the runtime's tasks hold shared references too. The core reports back only
// through events and the published state snapshot. The reference `open`
// gives is the owners' one: when its last copy goes, the core closes
// (`close`) and is destroyed once the runtime's tasks have let go of it.
//
// Its state lives in components with a header each (paste, the recording
// panel, records, settings, sync ...); each command here forwards to one,
// and callers that need only one reach it through its accessor.
// Tasks and blocking-pool work: core/app/tasks.h. Start-up seams: core/app/open.h.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/app/auto_reasoning.h"
#include "core/app/backups.h"
#include "core/app/commands/optimized_prompt.h"
#include "core/app/commands/records.h"
#include "core/app/commands/reprocessing.h"
#include "core/app/commands/settings.h"
#include "core/app/commands/transcriptions.h"
#include "core/app/lock.h"
#include "core/app/onboarding.h"
#include "core/app/paste.h"
#include "core/app/permissions.h"
#include "core/app/queries.h"
#include "core/app/recording_controls.h"
#include "core/app/recording_panel.h"
#include "core/app/session_summaries.h"
#include "core/app/updates.h"
#include "core/dictation/limits.h"
#include "core/dictation/practice.h"
#include "core/error.h"
#include "core/events.h"
#include "core/failure.h"
#include "core/models.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"
#include "core/settings/preferences.h"
#include "core/shortcut.h"
#include "core/state.h"
#include "core/support/time.h"
#include "core/sync/commands.h"

namespace tavrin_core {
namespace api {
class ApiClient;
struct ApiError;
struct PaidAuthorization;
}  // namespace api
namespace audio {
struct Source;
}
namespace db {
class Database;
}
namespace credentials {
class CredentialStore;
class DeviceIdentity;
}  // namespace credentials
namespace dictation {
class Controller;
}
namespace other_audio {
class OtherAudio;
}
namespace runtime {
class Runtime;
}
namespace sync {
class SyncService;
struct SyncTiming;
}  // namespace sync
namespace updates {
class Updater;
struct UpdateCheck;
}  // namespace updates
namespace backup {
struct BackupSections;
}
}  // namespace tavrin_core

namespace tavrin_core::app {

struct OpenParts;
class Core;

struct Opened {
  std::shared_ptr<Core> core;
  events::EventReceiver events;
};

using dictation::PracticeCancel;
using dictation::PracticeChange;
using dictation::PracticeDelivery;
using dictation::PracticeEnd;
using dictation::PracticeStart;

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Opens the data folder of the user's data directory with the desktop
  // layer chosen for this session.
  static std::expected<Opened, CommandError> open();
  // The same with the parts given (core/app/open.h).
  static std::expected<Opened, CommandError> open(OpenParts parts);

  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Asks the other-audio worker to put back lowered volume and paused media,
  // waiting at most five seconds, and hands what this process owns on the
  // clipboard to a running clipboard manager. Nothing else is stopped.
  void shutdown();

  // Stops the background work: a recording or a session still running is
  // stopped as by Stop and finished (stored, or kept as a failure with its
  // audio), the runtime's other tasks are cancelled, its workers and the
  // dictation thread end, and sync lets go of the core. Commands after it
  // do nothing that needs the runtime. Called from an owner's thread (never
  // a runtime worker or the dictation thread); once is enough. The owners'
  // reference calls it when its last copy goes.
  void close();

  // Copies taken under their locks.
  settings::Preferences preferences() { return settings_.preferences(); }
  settings::Settings get_settings() { return settings_.get_settings(); }
  state::AppStateSnapshot app_state();
  state::AppStateSnapshot get_app_state() { return app_state(); }

  // The microphone the settings name, or the default input device
  // (core/audio/capture.h).
  audio::Source audio_source();

  // The device's account identity for signed requests.
  std::expected<api::PaidAuthorization, CommandError> paid_authorization();
  CommandError paid_request_error(const api::ApiError& error) const;

  // Devices, installed applications and icons (core/app/queries.h).
  Queries& queries() { return queries_; }
  boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>> list_microphones();
  boost::asio::awaitable<std::expected<std::vector<models::AudioDevice>, CommandError>> list_audio_outputs();
  boost::asio::awaitable<std::expected<std::vector<models::InstalledApplication>, CommandError>>
  list_installed_applications();
  // A data URL, or none.
  boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> get_app_icon(
      std::string path);

  // Runs a task on the runtime and gives its handle (core/app/tasks.h).
  template <class Task>
  auto spawn(Task task);
  // Runs `work(core)` on the blocking pool and awaits its value; a job that
  // cannot complete gives a CommandError (core/app/tasks.h).
  template <class Work>
  using BlockingResult =
      std::expected<std::invoke_result_t<Work&, const std::shared_ptr<Core>&>, CommandError>;
  template <class Work>
  boost::asio::awaitable<BlockingResult<Work>> run_blocking(Work work);

  void open_main_window();

  // Events (every send follows the same rule: a send nobody receives is
  // logged at debug level and dropped).
  // Gives whether someone received it.
  bool emit(events::CoreEvent event) const;
  void toast(std::string message, events::ToastKind kind) const;
  void open_url(std::string url) const;
  void show_main_window(std::optional<events::MainWindowTarget> target) const;
  // DataChanged; for Prompts also the onboarding prompt choices.
  void announce_data_change(models::DataTable table);
  // announce_data_change, then wakes the automatic sync while enrolled.
  void data_changed(models::DataTable table);

  // Changes the snapshot under its lock and publishes it after the lock is
  // released when it differs; a change that lost the race to a newer one is
  // not published after it. Returns what the change returns.
  template <class Change>
  std::invoke_result_t<Change&, state::AppStateSnapshot&> update_state(Change change);

  // "Clean" and every stored prompt in usage order.
  std::expected<std::vector<models::PromptOption>, CommandError> prompt_options() const;

  // Permissions and platform information (core/app/permissions.h).
  Permissions& permissions() { return permissions_; }
  models::Permissions refresh_permissions() { return permissions_.refresh(); }
  models::Permissions get_permissions() { return refresh_permissions(); }
  models::Permissions request_permission(models::PermissionKind kind) { return permissions_.request(kind); }
  bool has_permission_settings(models::PermissionKind kind) const { return permissions_.has_settings(kind); }
  void open_permission_settings(models::PermissionKind kind) const { permissions_.open_settings(kind); }
  PlatformInfo get_platform_info() const { return permissions_.platform_info(); }
  bool has_light_taskbar() const { return permissions_.has_light_taskbar(); }

  // Records (core/app/commands/records.h).
  Records& records() { return records_; }
  std::expected<std::vector<models::Prompt>, CommandError> list_prompts() const;
  std::expected<models::Prompt, CommandError> find_prompt(std::string_view id) const;
  std::expected<models::Prompt, CommandError> create_prompt(const models::PromptDraft& draft);
  std::expected<models::Prompt, CommandError> update_prompt(std::string_view id,
                                                            const models::PromptDraft& draft);
  std::expected<models::Prompt, CommandError> duplicate_prompt(std::string_view id);
  std::expected<models::Prompt, CommandError> set_prompt_pinned(std::string_view id, bool pinned);
  std::expected<void, CommandError> delete_prompt(std::string_view id);
  std::expected<std::vector<models::DictionaryEntry>, CommandError> list_dictionary_entries() const;
  std::expected<models::DictionaryEntry, CommandError> create_dictionary_entry(
      std::string find_text, std::string replace_text, bool is_regex, bool is_case_sensitive, bool is_smart);
  std::expected<std::optional<models::DictionaryEntry>, CommandError> update_dictionary_entry(
      const models::DictionaryEntry& entry);
  std::expected<void, CommandError> delete_dictionary_entries(std::span<const std::string> ids);
  std::expected<std::vector<models::AppPromptDefault>, CommandError> list_app_prompt_defaults() const;
  std::expected<models::AppPromptDefault, CommandError> create_app_prompt_default(
      const models::InstalledApplication& app);
  std::expected<std::optional<models::AppPromptDefault>, CommandError> update_app_prompt_default(
      const models::AppPromptDefault& value);
  std::expected<void, CommandError> delete_app_prompt_defaults(std::span<const std::string> ids);
  // The option of the id, or "Clean" for a blank or unknown one.
  std::expected<models::PromptOption, CommandError> prompt_option(std::string_view id) const;
  // The defaults of the focused application: by identifier, else by path.
  std::optional<models::AppPromptDefault> app_prompt_default(const platform::FrontApp& app) const;
  void increment_prompt_usage(std::string_view id);

  // Transcriptions and sessions (core/app/commands/transcriptions.h).
  Transcriptions& transcriptions() { return transcriptions_; }
  std::expected<std::vector<models::Transcription>, CommandError> list_transcriptions() const;
  // What the list pages show of each transcription, newest first; a page
  // fetches the whole record of the one it opens.
  std::expected<std::vector<models::TranscriptionListItem>, CommandError> list_transcription_items() const;
  std::expected<std::optional<models::Transcription>, CommandError> find_transcription(
      std::string_view id) const;
  std::expected<std::vector<models::TavrinSession>, CommandError> list_sessions() const;
  using CopyText = Transcriptions::CopyText;
  std::expected<void, CommandError> copy_transcription(std::string_view id);
  std::expected<void, CommandError> copy_transcription(std::string_view id, const CopyText& copy);
  std::expected<void, CommandError> copy_latest_transcription();
  std::expected<void, CommandError> copy_latest_transcription(const CopyText& copy);
  std::expected<void, CommandError> delete_transcriptions(std::span<const std::string> ids);
  std::expected<void, CommandError> delete_sessions(std::span<const std::string> ids,
                                                    bool delete_transcriptions);
  std::expected<void, CommandError> rename_session(std::string_view id, std::string_view title);
  void update_active_session_title(std::string_view title);
  // Whether a row was written (history on and the store took it).
  bool save_transcription(models::Transcription transcription);
  // save_transcription, then increment_prompt_usage, in one commit when both write.
  bool save_transcription_counting(models::Transcription transcription, std::string_view prompt_id);
  // Only files inside FailedTranscriptionAudio are removed.
  void remove_audio_files(std::span<const std::string> paths);
  // The session being recorded, set and cleared by the dictation controller.
  void set_active_session(std::optional<ActiveSession> session);

  // Onboarding (core/app/onboarding.h).
  Onboarding& onboarding() { return onboarding_; }
  std::expected<void, CommandError> complete_onboarding() { return onboarding_.complete(); }
  void set_onboarding_step(uint8_t keep, uint8_t shown) { onboarding_.set_step(keep, shown); }
  void enter_onboarding_trial() { onboarding_.enter_trial(); }
  void exit_onboarding_trial() { onboarding_.exit_trial(); }
  void select_onboarding_trial_prompt(std::string_view id) { onboarding_.select_trial_prompt(id); }
  void update_practice_progress(const PracticeChange& change) {
    onboarding_.update_practice_progress(change);
  }
  void set_dictation_cancel(std::function<void()> cancel) {
    onboarding_.set_dictation_cancel(std::move(cancel));
  }

  // Recording controls (core/app/recording_controls.h).
  RecordingControls& recording_controls() { return controls_; }
  void cancel_recording();
  void toggle_recording_pause();
  void toggle_dictation_session();
  void toggle_session_pause();
  void pick_up_session(std::string id);
  // Re-processes the pending paste with another prompt on the runtime and
  // returns at once.
  void reprocess_pending_paste(std::string prompt_id);

  // Settings, shortcut and sidebar commands (core/app/commands/settings.h)
  // and command-line dictation requests (core/hotkeys.h).
  SettingsCommands& settings_commands() { return settings_; }
  // The preferences changed under their lock and written; SettingsChanged
  // when the settings inside them changed.
  std::expected<settings::Preferences, CommandError> update_preferences(
      const std::function<void(settings::Preferences&)>& change);
  std::expected<settings::Settings, CommandError> update_settings(settings::SettingsPatch patch);
  // A binding another kind holds is refused silently: the settings come back
  // unchanged.
  std::expected<settings::Settings, CommandError> set_shortcut(shortcut::ShortcutKind kind,
                                                               shortcut::HotkeyShortcut binding);
  bool can_set_shortcut(shortcut::ShortcutKind kind, const shortcut::HotkeyShortcut& binding);
  // While set, no key event is routed and the desktop consumes no shortcut.
  void set_recording_shortcut(bool recording);
  std::expected<settings::Settings, CommandError> reset_shortcuts_to_defaults();
  using SidebarLayout = app::SidebarLayout;
  SidebarLayout get_main_sidebar_layout();
  // A width that is not finite is stored as the default.
  void set_main_sidebar_layout(double width, bool is_collapsed);
  void handle_dictation_request(shortcut::DictationRequest request);

  // The clipboard and pasting (core/app/paste.h).
  Paste& paste() { return paste_; }
  std::expected<void, CommandError> copy_text(std::string text) { return paste_.copy_text(std::move(text)); }
  std::expected<void, CommandError> with_clipboard(
      const std::function<std::expected<void, std::string>(platform::Clipboard&)>& operation) {
    return paste_.with_clipboard(operation);
  }
  static CommandError clipboard_error(std::string_view failure) { return Paste::clipboard_error(failure); }
  using ClipboardBefore = app::ClipboardBefore;
  boost::asio::awaitable<std::expected<void, CommandError>> paste_text(
      std::string text, std::optional<platform::FrontApp> app, bool submit,
      std::optional<platform::PasteReadAhead> ahead = std::nullopt) {
    return paste_.paste_text(std::move(text), std::move(app), submit, std::move(ahead));
  }
  ClipboardBefore read_clipboard_before_paste() { return paste_.read_clipboard_before_paste(); }
  void restore_clipboard(uint64_t generation, const std::string& pasted) {
    paste_.restore_clipboard(generation, pasted);
  }
  boost::asio::awaitable<std::expected<void, CommandError>> paste_pending_text(
      std::optional<std::string> edited) {
    return paste_.paste_pending_text(std::move(edited));
  }

  // The pending paste and the recording panel (core/app/recording_panel.h).
  RecordingPanel& recording_panel() { return panel_; }
  void show_pending_paste(std::string text, std::string raw_transcript) {
    panel_.show_pending_paste(std::move(text), std::move(raw_transcript));
  }
  void update_pending_paste_text(std::string text) { panel_.update_pending_paste_text(std::move(text)); }
  void dismiss_pending_paste() { panel_.dismiss_pending_paste(); }
  void show_recording_panel(bool takes_focus) { panel_.show(takes_focus); }
  void set_recording_panel_layout(events::PanelLayout layout) { panel_.set_layout(layout); }
  void set_recording_panel_click_regions(std::optional<std::vector<models::ClickRegion>> regions) {
    panel_.set_click_regions(std::move(regions));
  }
  void hide_recording_panel_after_exit() { panel_.hide_after_exit(); }
  void dismiss_recording_error(std::optional<std::string_view> failed_id = std::nullopt) {
    panel_.dismiss_error(failed_id);
  }
  void handle_recording_error_action() { panel_.handle_error_action(); }
  void show_dictation_session_settings() { panel_.show_session_settings(); }
  bool is_recording_panel_shown() const { return panel_.is_shown(); }
  // Re-processing, retrying a failed transcription, prompt optimisation and
  // feedback (core/app/commands/reprocessing.h).
  Reprocessing& reprocessing() { return reprocessing_; }
  std::expected<uint64_t, CommandError> reprocess_transcription(std::string_view transcription_id,
                                                                std::string_view prompt_id);
  void reset_reprocessing_state();
  boost::asio::awaitable<std::expected<std::string, CommandError>> reprocess(std::string raw_text,
                                                                             models::PromptOption option);
  boost::asio::awaitable<std::expected<models::Transcription, CommandError>> retry_failed_transcription(
      std::string transcription_id);
  boost::asio::awaitable<std::expected<commands::OptimizedPrompt, CommandError>> optimize_prompt(
      std::string instructions);
  boost::asio::awaitable<std::expected<void, CommandError>> submit_feedback(std::string email,
                                                                            std::string description);

  // Session summaries (core/app/session_summaries.h).
  SessionSummaries& session_summaries() { return summaries_; }
  void refresh_session_summary(std::string_view session_id, bool immediate) {
    summaries_.refresh(session_id, immediate);
  }
  void schedule_session_summary_refresh(std::string_view session_id, bool immediate) {
    summaries_.schedule(session_id, immediate);
  }
  void set_session_summary_refresh_state(std::string_view session_id,
                                         state::SessionSummaryRefreshState state) {
    summaries_.set_refresh_state(session_id, std::move(state));
  }
  // Whether the session being recorded has this id (ignoring ASCII case).
  bool is_active_session(std::string_view session_id);
  bool has_active_session();

  // Sync (core/sync/commands.h).
  SyncCommands& sync_commands() { return sync_commands_; }
  std::expected<std::shared_ptr<sync::SyncService>, CommandError> sync_service() const;
  std::optional<sync::state::SyncState> sync_state() const;
  void update_sync(sync::SyncService& service, const std::function<void(sync::state::SyncState&)>& change);
  bool is_syncing_here(sync::SyncService& service);

  // Background sync: passes after local changes and every idle period, and
  // the watch of the space.
  boost::asio::awaitable<void> sync_automatically();
  boost::asio::awaitable<void> watch_sync_space();
  boost::asio::awaitable<void> run_sync_pass(std::shared_ptr<sync::SyncService> service);
  void start_sync_pass();
  boost::asio::awaitable<void> refresh_sync_state(std::shared_ptr<sync::SyncService> service);
  boost::asio::awaitable<std::expected<void, CommandError>> sync_now();
  boost::asio::awaitable<std::expected<void, CommandError>> refresh_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> set_sync_paused(bool paused);

  // Turning sync on, recovering, leaving and starting over
  // (core/sync/enrollment.cpp).
  boost::asio::awaitable<std::expected<void, CommandError>> turn_on_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> recover_sync(std::string recovery_key);
  boost::asio::awaitable<std::expected<void, CommandError>> replace_sync_recovery_key();
  boost::asio::awaitable<std::expected<void, CommandError>> leave_sync_space(
      std::optional<std::string> notice);
  boost::asio::awaitable<std::expected<void, CommandError>> start_sync_over();
  boost::asio::awaitable<void> did_enroll_in_sync(std::shared_ptr<sync::SyncService> service);
  std::expected<void, CommandError> sync_recovery_key_saved();

  // Adding a device in answer to its request (core/sync/add_device.cpp).
  // The pairing task reports only through the state's add-device step.
  std::expected<void, CommandError> show_sync_code(const std::string& pairing_id);
  std::expected<void, CommandError> cancel_adding_sync_device();
  void set_add_device_step(uint64_t attempt, sync::state::AddDeviceStep step);
  boost::asio::awaitable<std::expected<void, CommandError>> decline_sync_device(std::string pairing_id);
  boost::asio::awaitable<std::expected<void, CommandError>> remove_sync_device(std::string device_id);

  // Joining the account's space with a code (core/sync/join.cpp). The join
  // task reports only through the state's join step.
  std::expected<void, CommandError> join_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> enter_sync_code(std::string code);
  std::expected<void, CommandError> cancel_joining_sync();
  void set_join_step(uint64_t attempt, sync::state::JoinStep step);

  // Automatic reasoning (core/app/auto_reasoning.h).
  AutoReasoning& auto_reasoning() { return auto_reasoning_; }
  void schedule_auto_reasoning_choice() { auto_reasoning_.schedule(); }

  // Update checks and installation (core/app/updates.h).
  Updates& updates() { return updates_; }
  boost::asio::awaitable<std::expected<updates::UpdateCheck, CommandError>> check_for_updates();
  void check_for_updates_if_due() { updates_.check_if_due(); }
  boost::asio::awaitable<void> open_updates() { return updates_.open(); }
  void install_update() { updates_.install(); }
  std::expected<std::filesystem::path, CommandError> install_prepared_update() {
    return updates_.install_prepared();
  }
  boost::asio::awaitable<std::expected<updates::UpdateCheck, CommandError>> find_update();
  std::filesystem::path updates_dir() const { return updates_.dir(); }

  // Backups of prompts, per-application settings and dictionary entries
  // (core/app/backups.h).
  Backups& backups() { return backups_; }
  std::expected<void, CommandError> export_backup(const backup::BackupSections& sections,
                                                  const std::filesystem::path& path);
  std::expected<void, CommandError> import_backup(const std::filesystem::path& path,
                                                  const backup::BackupSections& sections);

  // The services the core owns.
  const db::Database& database() const { return *database_; }
  const api::ApiClient& api() const { return *api_; }
  platform::Desktop& desktop() const { return *desktop_; }
  const other_audio::OtherAudio& other_audio() const { return *other_audio_; }
  const std::shared_ptr<credentials::CredentialStore>& credentials() const { return credentials_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  runtime::Runtime& runtime() const { return *runtime_; }
  const std::shared_ptr<dictation::Controller>& controller() const { return controller_; }
  // The controller every dictation command goes to; started by open (the
  // program ends when it is missing).
  const dictation::Controller& dictation_controller() const;
  credentials::DeviceIdentity& identity() const { return *identity_; }
  updates::Updater& updater() const { return updates_.updater(); }

 private:
  struct Built;
  explicit Core(Built built);
  // The reference handed to the owners: its last copy closes the core and
  // then lets go of `core`.
  static std::shared_ptr<Core> owners_reference(std::shared_ptr<Core> core);
  // Ends the runtime and the dictation thread; `recordings` first finishes
  // what records (not while the core is being destroyed).
  void close_parts(bool recordings);

  // Publishes a changed snapshot unless a newer one (a higher sequence
  // number) was published first, so the last one out is always the newest.
  void publish_state(const std::optional<state::AppStateSnapshot>& after, uint64_t sequence);

  events::EventSender events_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<const db::Database> database_;
  std::unique_ptr<const api::ApiClient> api_;
  std::unique_ptr<platform::Desktop> desktop_;
  std::unique_ptr<const other_audio::OtherAudio> other_audio_;
  std::shared_ptr<credentials::CredentialStore> credentials_;
  std::unique_ptr<credentials::DeviceIdentity> identity_;
  std::filesystem::path data_dir_;
  SettingsCommands settings_;
  Mutex<state::AppStateSnapshot> state_;
  // Raised under the state lock at each change; the last one published.
  std::atomic<uint64_t> state_sequence_{0};
  Mutex<uint64_t> published_state_{0};
  Permissions permissions_;
  Paste paste_;
  RecordingPanel panel_;
  AutoReasoning auto_reasoning_;
  Records records_;
  Transcriptions transcriptions_;
  SessionSummaries summaries_;
  Onboarding onboarding_;
  // Set once by open; empty until their parts exist or when they failed.
  std::shared_ptr<dictation::Controller> controller_;
  SyncCommands sync_commands_;
  Updates updates_;
  Queries queries_;
  RecordingControls controls_;
  Reprocessing reprocessing_;
  Backups backups_;
  std::once_flag closed_;
};

template <class Change>
std::invoke_result_t<Change&, state::AppStateSnapshot&> Core::update_state(Change change) {
  using Result = std::invoke_result_t<Change&, state::AppStateSnapshot&>;
  std::optional<state::AppStateSnapshot> after;
  uint64_t sequence = 0;
  auto changed = [&](const state::AppStateSnapshot& before, const state::AppStateSnapshot& now) {
    if (now == before) return;
    after = now;
    sequence = ++state_sequence_;
  };
  if constexpr (std::is_void_v<Result>) {
    {
      auto snapshot = lock(state_);
      state::AppStateSnapshot before = *snapshot;
      change(*snapshot);
      changed(before, *snapshot);
    }
    publish_state(after, sequence);
  } else {
    std::optional<Result> result;
    {
      auto snapshot = lock(state_);
      state::AppStateSnapshot before = *snapshot;
      result.emplace(change(*snapshot));
      changed(before, *snapshot);
    }
    publish_state(after, sequence);
    return std::move(*result);
  }
}

}  // namespace tavrin_core::app
