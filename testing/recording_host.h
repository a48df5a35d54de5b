#pragma once
// A stand-in for the core as the dictation controller uses it: the real
// store on a private data folder, a real runtime, the given service client
// and a desktop whose answers the test scripts. It records every call the
// controller makes (as short texts, in order) and every published snapshot.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dictation/host.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class ProcessingService;
class RealtimeService;

// A desktop answering from a script; it counts the reads of the text
// around the caret.
class RecordingDesktop : public tavrin_core::platform::Desktop {
 public:
  std::optional<tavrin_core::platform::FrontApp> front;
  std::optional<tavrin_core::platform::CursorText> cursor;
  tavrin_core::platform::FocusedInput focused = tavrin_core::platform::FocusedInput::Unknown;
  bool selects = false;
  std::vector<std::size_t> selections;
  mutable std::atomic<int> cursor_reads{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> activated;

 public:
  std::string display_server() const override { return "x11"; }
  tavrin_core::platform::DesktopEnvironment environment() const override { return {}; }
  tavrin_core::models::Permissions permissions() const override { return {}; }
  std::optional<std::string> permission_settings_url(tavrin_core::models::PermissionKind) const override {
    return std::nullopt;
  }
  std::vector<tavrin_core::models::InstalledApplication> installed_applications() const override {
    return {};
  }
  std::optional<std::string> app_icon(const std::string&) const override { return std::nullopt; }
  std::optional<tavrin_core::platform::FrontApp> frontmost_app() const override {
    std::lock_guard lock(mutex_);
    return front;
  }
  // Changes the front application while the controller reads it.
  void set_front(std::optional<tavrin_core::platform::FrontApp> app) {
    std::lock_guard lock(mutex_);
    front = std::move(app);
  }
  // Records the application and succeeds.
  bool activate_app(const tavrin_core::platform::FrontApp& app) override {
    std::lock_guard lock(mutex_);
    activated.push_back(app.name);
    return true;
  }
  std::vector<std::string> activations() const {
    std::lock_guard lock(mutex_);
    return activated;
  }
  tavrin_core::platform::FocusedInput focused_input() const override { return focused; }
  bool select_before_cursor(std::size_t count) override {
    selections.push_back(count);
    return selects;
  }
  std::optional<tavrin_core::platform::CursorText> text_around_cursor() const override {
    ++cursor_reads;
    return cursor;
  }
  std::expected<void, std::string> send_keystroke(tavrin_core::platform::Keystroke) override { return {}; }
  std::expected<void, std::string> listen_for_hotkeys(tavrin_core::platform::HotkeyCallback) override {
    return std::unexpected(std::string("no shortcuts here"));
  }
  void set_consumed_shortcuts(std::vector<tavrin_core::shortcut::HotkeyShortcut>) override {}
  bool has_light_taskbar() const override { return false; }
};

class RecordingHost : public tavrin_core::dictation::Host {
 public:
  // Opens Tavrin.sqlite in a fresh data folder and starts a runtime.
  static std::shared_ptr<RecordingHost> create(tavrin_core::api::ApiClient api);
  // The same against the loopback speech `service`, whose processing
  // session `processing` serves, with an account set.
  static std::shared_ptr<RecordingHost> against(RealtimeService& service, ProcessingService& processing);
  ~RecordingHost() override;

  // Scripted answers.
  void set_settings(tavrin_core::settings::Settings settings);
  void set_source(tavrin_core::audio::Source source);
  void set_authorization(std::optional<tavrin_core::api::PaidAuthorization> authorization);
  void set_capture_environment(tavrin_core::audio::CaptureEnvironment environment);
  RecordingDesktop& scripted_desktop() { return *desktop_; }

  // What the controller did.
  std::vector<std::string> calls() const;
  // How many recorded calls equal `call`.
  std::size_t count(const std::string& call) const;
  std::vector<tavrin_core::state::AppStateSnapshot> published() const;
  // When each snapshot of published() was published.
  std::vector<std::chrono::steady_clock::time_point> published_at() const;
  // The recording phases in the order they were published, repeats folded.
  std::vector<tavrin_core::state::RecordingPhase::Kind> phases() const;
  // Waits until `done()` holds, checking after every recorded call.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;
  bool wait_for_phase(tavrin_core::state::RecordingPhase::Kind phase, std::chrono::milliseconds limit) const;

  // Host.
  tavrin_core::state::AppStateSnapshot app_state() override;
  void update_state(const std::function<void(tavrin_core::state::AppStateSnapshot&)>& change) override;
  void emit_input_level(float decibels) override;
  void data_changed(tavrin_core::models::DataTable table) override;
  tavrin_core::settings::Settings preferences() override;
  std::expected<tavrin_core::api::PaidAuthorization, tavrin_core::CommandError> paid_authorization() override;
  tavrin_core::audio::Source audio_source() override;
  std::expected<std::vector<tavrin_core::models::PromptOption>, tavrin_core::CommandError> prompt_options()
      override;
  std::optional<tavrin_core::models::PromptOption> prompt_option(std::string_view id) override;
  std::optional<tavrin_core::models::AppPromptDefault> app_prompt_default(
      const tavrin_core::platform::FrontApp& app) override;
  bool is_auto_paste_prevented(const std::optional<tavrin_core::platform::FrontApp>& app) override;
  void increment_prompt_usage(std::string_view id) override;
  bool save_transcription(tavrin_core::models::Transcription transcription) override;
  void show_recording_panel(uint8_t mode) override;
  void hide_recording_panel_after_exit() override;
  void show_pending_paste(std::string text, std::string raw_text) override;
  void update_practice_progress(tavrin_core::dictation::PracticeChange change) override;
  // Recorded as "paste {text}" or "paste {text} + Return"; answers the
  // scripted failure when one is set.
  boost::asio::awaitable<std::expected<void, tavrin_core::CommandError>> paste_text(
      std::string text, std::optional<tavrin_core::platform::FrontApp> app, bool submit,
      std::optional<tavrin_core::platform::PasteReadAhead> ahead) override;
  // This host has no clipboard: a read ahead finds it empty.
  tavrin_core::platform::PasteReadAhead read_paste_ahead() override { return {}; }
  void fail_pastes(std::optional<std::string> error);
  void quiet_other_audio(const tavrin_core::settings::Settings& settings) override;
  void restore_other_audio(std::chrono::nanoseconds fade,
                           std::optional<tavrin_core::audio::Cue> cue) override;
  void play_cue(tavrin_core::audio::Cue cue) override;
  // Recorded as "active session {id}" / "no active session",
  // "summary {id} immediate|later", "schedule summary {id} immediate|later"
  // and "close session settings".
  void set_active_session(std::optional<std::string> id, tavrin_core::support::UtcTime started_at) override;
  bool is_active_session(std::string_view id) override;
  bool has_active_session() override;
  void refresh_session_summary(std::string id, bool immediate) override;
  void schedule_session_summary_refresh(std::string id, bool immediate) override;
  void close_session_settings() override;
  std::optional<std::string> active_session() const;
  tavrin_core::runtime::Runtime& runtime() override { return *runtime_; }
  const tavrin_core::api::ApiClient& api() override { return api_; }
  const tavrin_core::db::Database& database() override { return *database_; }
  tavrin_core::platform::Desktop& desktop() override { return *desktop_; }
  const std::filesystem::path& data_dir() override { return data_dir_; }
  tavrin_core::audio::CaptureEnvironment capture_environment() override;

  explicit RecordingHost(tavrin_core::api::ApiClient api);
  // Levels other than -50 dB, which go to calls().
  std::size_t level_count() const;

 private:
  void record(std::string call);

  TempDir dir_;
  std::filesystem::path data_dir_;
  tavrin_core::api::ApiClient api_;
  std::optional<tavrin_core::db::Database> database_;
  std::unique_ptr<RecordingDesktop> desktop_ = std::make_unique<RecordingDesktop>();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  tavrin_core::state::AppStateSnapshot snapshot_;
  std::vector<tavrin_core::state::AppStateSnapshot> published_;
  std::vector<std::chrono::steady_clock::time_point> published_at_;
  std::vector<std::string> calls_;
  std::size_t levels_ = 0;
  tavrin_core::settings::Settings settings_;
  std::optional<tavrin_core::audio::Source> source_;
  std::optional<tavrin_core::api::PaidAuthorization> authorization_;
  tavrin_core::audio::CaptureEnvironment capture_environment_;
  std::optional<std::string> paste_error_;
  std::optional<std::string> active_session_;
  // Last so tasks stop before the rest goes.
  std::unique_ptr<tavrin_core::runtime::Runtime> runtime_;
};

}  // namespace tavrin_testing
