#pragma once
// What the dictation controller uses of the core: the published snapshot,
// events, settings and identity, prompts, the store, the recording panel,
// other applications' audio, cues, the desktop layer and the runtime. The
// core implements it; tests give a recording stand-in.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/client.h"
#include "core/audio/capture.h"
#include "core/audio/cues.h"
#include "core/db/database.h"
#include "core/dictation/practice.h"
#include "core/error.h"
#include "core/models.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"
#include "core/settings/settings.h"
#include "core/state.h"
#include "core/support/time.h"

namespace tavrin_core::dictation {

class Host {
 public:
  virtual ~Host() = default;

  // The snapshot: a copy, and a change applied under the snapshot lock and
  // published when the result differs.
  virtual state::AppStateSnapshot app_state() = 0;
  virtual void update_state(const std::function<void(state::AppStateSnapshot&)>& change) = 0;

  // InputLevel to the interface.
  virtual void emit_input_level(float decibels) = 0;
  virtual void data_changed(models::DataTable table) = 0;

  virtual settings::Settings preferences() = 0;
  virtual std::expected<api::PaidAuthorization, CommandError> paid_authorization() = 0;
  virtual audio::Source audio_source() = 0;

  // "Clean" first, then the stored prompts by usage.
  virtual std::expected<std::vector<models::PromptOption>, CommandError> prompt_options() = 0;
  virtual std::optional<models::PromptOption> prompt_option(std::string_view id) = 0;
  virtual std::optional<models::AppPromptDefault> app_prompt_default(const platform::FrontApp& app) = 0;
  virtual bool is_auto_paste_prevented(const std::optional<platform::FrontApp>& app) = 0;
  virtual void increment_prompt_usage(std::string_view id) = 0;

  // Stores the record while the transcription history is on; true only when
  // a row was written.
  virtual bool save_transcription(models::Transcription transcription) = 0;
  // save_transcription, then increment_prompt_usage.
  virtual void save_transcription_counting(models::Transcription transcription, std::string_view prompt_id) {
    save_transcription(std::move(transcription));
    increment_prompt_usage(prompt_id);
  }

  // Recording panel: mode 0 while recording or for an error, 1 for a result
  // or a failure with kept audio.
  virtual void show_recording_panel(uint8_t mode) = 0;
  virtual void hide_recording_panel_after_exit() = 0;
  virtual void show_pending_paste(std::string text, std::string raw_text) = 0;
  virtual void update_practice_progress(PracticeChange change) = 0;
  // Puts the text on the clipboard and presses the paste chord into `app`
  // (Return after it when `submit`); the earlier clipboard comes back later.
  // `ahead` is what read_paste_ahead found just before.
  virtual boost::asio::awaitable<std::expected<void, CommandError>> paste_text(
      std::string text, std::optional<platform::FrontApp> app, bool submit,
      std::optional<platform::PasteReadAhead> ahead) = 0;
  // As paste_text, but only into `window` (a FrontWindow's id), checked as
  // the chord is sent: with another window in front nothing is pasted, the
  // earlier clipboard is put back at once and the result is false. Default:
  // false at once (this host keeps no paste to a window).
  virtual boost::asio::awaitable<std::expected<bool, CommandError>> paste_text_into(
      std::string text, std::optional<platform::FrontApp> app, bool submit, uint64_t window,
      std::optional<platform::PasteReadAhead> ahead);
  // The clipboard as the next paste would find it, read now (may wait for
  // the display server); the focus is the caller's to add.
  virtual platform::PasteReadAhead read_paste_ahead() = 0;

  // Other applications' audio and the cues.
  virtual void quiet_other_audio(const settings::Settings& settings) = 0;
  virtual void restore_other_audio(std::chrono::nanoseconds fade, std::optional<audio::Cue> cue) = 0;
  virtual void play_cue(audio::Cue cue) = 0;

  // The session being recorded: set when a session starts, cleared when it
  // ends; an utterance types only while its session is the active one
  // (ids compared ignoring ASCII case).
  virtual void set_active_session(std::optional<std::string> id, support::UtcTime started_at) = 0;
  virtual bool is_active_session(std::string_view id) = 0;
  virtual bool has_active_session() = 0;
  // Session summaries: the checked refresh and the unconditional one.
  virtual void refresh_session_summary(std::string id, bool immediate) = 0;
  virtual void schedule_session_summary_refresh(std::string id, bool immediate) = 0;
  // CloseSessionSettings to the interface.
  virtual void close_session_settings() = 0;

  virtual runtime::Runtime& runtime() = 0;
  virtual const api::ApiClient& api() = 0;
  virtual const db::Database& database() = 0;
  virtual platform::Desktop& desktop() = 0;
  virtual const std::filesystem::path& data_dir() = 0;
  // How captures reach the audio devices; the platform's by default.
  virtual audio::CaptureEnvironment capture_environment() { return {}; }
};

}  // namespace tavrin_core::dictation
