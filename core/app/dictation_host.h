/*
 * Declares the adapter through which dictation code reaches the core by way of the dictation::Host
 * interface. Calls that act on the core go through a weak pointer that is locked for the call,
 * while the inline accessors return references bound once in the constructor. Those accessors take
 * no shared pointer, so what they return is usable only while something else keeps the core alive.
 */
#pragma once
// The core as the dictation controller sees it. The controller's thread and
// the finishing tasks hold this; it refers to the core without owning it,
// so the core still goes away when its last owner lets go.

#include <memory>
#include <optional>

#include "core/dictation/host.h"

namespace tavrin_core::app {

// A forward declaration is enough, because this header only names Core inside smart pointers; the
// members are used in the source file.
class Core;

class DictationHost final : public dictation::Host {
 public:
  // Takes a shared pointer because a weak one can only be made from an object that already has a
  // shared owner. It therefore cannot be called from within Core's own constructor.
  explicit DictationHost(const std::shared_ptr<Core>& core);

  state::AppStateSnapshot app_state() override;
  void update_state(const std::function<void(state::AppStateSnapshot&)>& change) override;
  void emit_input_level(float decibels) override;
  void data_changed(models::DataTable table) override;
  settings::Settings preferences() override;
  std::expected<api::PaidAuthorization, CommandError> paid_authorization() override;
  audio::Source audio_source() override;
  std::expected<std::vector<models::PromptOption>, CommandError> prompt_options() override;
  std::optional<models::PromptOption> prompt_option(std::string_view id) override;
  std::optional<models::AppPromptDefault> app_prompt_default(const platform::FrontApp& app) override;
  bool is_auto_paste_prevented(const std::optional<platform::FrontApp>& app) override;
  void increment_prompt_usage(std::string_view id) override;
  bool save_transcription(models::Transcription transcription) override;
  void save_transcription_counting(models::Transcription transcription, std::string_view prompt_id) override;
  void show_recording_panel(uint8_t mode) override;
  void hide_recording_panel_after_exit() override;
  void show_pending_paste(std::string text, std::string raw_text) override;
  void update_practice_progress(dictation::PracticeChange change) override;
  platform::PasteReadAhead read_paste_ahead() override;
  boost::asio::awaitable<std::expected<void, CommandError>> paste_text(
      std::string text, std::optional<platform::FrontApp> app, bool submit,
      std::optional<platform::PasteReadAhead> ahead) override;
  // An error means the paste failed. False without an error means that no chord was sent to the
  // window, and true that it was.
  boost::asio::awaitable<std::expected<bool, CommandError>> paste_text_into(
      std::string text, std::optional<platform::FrontApp> app, bool submit, uint64_t window,
      std::optional<platform::PasteReadAhead> ahead) override;
  void quiet_other_audio(const settings::Settings& settings) override;
  void restore_other_audio(std::chrono::nanoseconds fade, std::optional<audio::Cue> cue) override;
  void play_cue(audio::Cue cue) override;
  void set_active_session(std::optional<std::string> id, support::UtcTime started_at) override;
  bool is_active_session(std::string_view id) override;
  bool has_active_session() override;
  void refresh_session_summary(std::string id, bool immediate) override;
  void schedule_session_summary_refresh(std::string id, bool immediate) override;
  void close_session_settings() override;
  runtime::Runtime& runtime() override { return runtime_; }
  const api::ApiClient& api() override { return api_; }
  const db::Database& database() override { return database_; }
  platform::Desktop& desktop() override { return desktop_; }
  const std::filesystem::path& data_dir() override { return data_dir_; }

 private:
  // The controller only runs while the core does.
  std::shared_ptr<Core> core() const;

  // Must be locked for each use; the result of one lock must not be stored in this object, or the
  // host would own the core.
  std::weak_ptr<Core> core_;
  // Owned by the core for its whole life.
  runtime::Runtime& runtime_;
  const api::ApiClient& api_;
  const db::Database& database_;
  platform::Desktop& desktop_;
  // A reference to the core's path, not a copy. Code that may outlive the core has to copy the
  // path first.
  const std::filesystem::path& data_dir_;
};

}  // namespace tavrin_core::app
