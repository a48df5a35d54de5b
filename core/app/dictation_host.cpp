/*
 * Passes the dictation controller's requests on to the core. A method first turns the weak pointer
 * into a shared one through core(), which ends the program if the core is gone, then forwards its
 * arguments, moving owned strings and records along. The two paste coroutines keep that shared
 * pointer in their frame until the paste is done. Prompt lookup and the auto-paste check add small
 * decisions of their own on top of the forwarded calls, and play_cue goes straight to the audio
 * layer without the core.
 */
#include "core/app/dictation_host.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/app/core.h"
#include "core/audio/capture.h"
#include "core/db/database.h"
#include "core/dictation/controller.h"
#include "core/other_audio.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

// The shared pointer must not be null: it is dereferenced to bind the references below. It is kept
// only as a weak pointer, so those references do not extend the core's life.
DictationHost::DictationHost(const std::shared_ptr<Core>& core)
    : core_(core),
      runtime_(core->runtime()),
      api_(core->api()),
      database_(core->database()),
      desktop_(core->desktop()),
      data_dir_(core->data_dir()) {}

// The returned pointer keeps the core alive for the caller's whole expression, so a forwarded call
// cannot lose it halfway. An expired pointer means the ordering rule was broken, and the process
// aborts instead of returning null, so callers need no check.
std::shared_ptr<Core> DictationHost::core() const {
  auto core = core_.lock();
  if (!core) {
    fmt::print(stderr, "the dictation controller starts with the core\n");
    std::abort();
  }
  return core;
}

state::AppStateSnapshot DictationHost::app_state() { return core()->app_state(); }

void DictationHost::update_state(const std::function<void(state::AppStateSnapshot&)>& change) {
  core()->update_state([&](state::AppStateSnapshot& s) { change(s); });
}

void DictationHost::emit_input_level(float decibels) { core()->emit(events::InputLevel{decibels}); }

void DictationHost::data_changed(models::DataTable table) { core()->data_changed(table); }

settings::Settings DictationHost::preferences() { return core()->get_settings(); }

std::expected<api::PaidAuthorization, CommandError> DictationHost::paid_authorization() {
  return core()->paid_authorization();
}

audio::Source DictationHost::audio_source() { return core()->audio_source(); }

std::expected<std::vector<models::PromptOption>, CommandError> DictationHost::prompt_options() {
  return core()->prompt_options();
}

// Fetches the whole list again on each call and returns the first match. A failed fetch and an
// unknown id both give an empty result, so a caller cannot tell them apart here.
std::optional<models::PromptOption> DictationHost::prompt_option(std::string_view id) {
  auto options = prompt_options();
  if (!options) return std::nullopt;
  // Stored ids match ignoring ASCII case; the reserved ids only exactly.
  const bool reserved = id == "none" || id == "auto";
  for (auto& option : *options) {
    if (reserved ? option.id == id : support::unicode::equals_ignoring_ascii_case(option.id, id))
      return std::move(option);
  }
  return std::nullopt;
}

std::optional<models::AppPromptDefault> DictationHost::app_prompt_default(const platform::FrontApp& app) {
  return core()->app_prompt_default(app);
}

// Auto-paste is prevented only by a stored default that says so. An unknown application, or one
// without a default, gives false.
bool DictationHost::is_auto_paste_prevented(const std::optional<platform::FrontApp>& app) {
  if (!app) return false;
  auto defaults = app_prompt_default(*app);
  return defaults && defaults->preventAutoPaste;
}

void DictationHost::increment_prompt_usage(std::string_view id) { core()->increment_prompt_usage(id); }

bool DictationHost::save_transcription(models::Transcription transcription) {
  return core()->save_transcription(std::move(transcription));
}

void DictationHost::save_transcription_counting(models::Transcription transcription,
                                                std::string_view prompt_id) {
  core()->save_transcription_counting(std::move(transcription), prompt_id);
}

// Only mode 1 becomes true; 0, 2 and any other value become false.
void DictationHost::show_recording_panel(uint8_t mode) { core()->show_recording_panel(mode == 1); }

void DictationHost::hide_recording_panel_after_exit() { core()->hide_recording_panel_after_exit(); }

void DictationHost::show_pending_paste(std::string text, std::string raw_text) {
  core()->show_pending_paste(std::move(text), std::move(raw_text));
}

void DictationHost::update_practice_progress(dictation::PracticeChange change) {
  core()->update_practice_progress(change);
}

platform::PasteReadAhead DictationHost::read_paste_ahead() { return core()->paste().read_paste_ahead(); }

boost::asio::awaitable<std::expected<void, CommandError>> DictationHost::paste_text(
    std::string text, std::optional<platform::FrontApp> app, bool submit,
    std::optional<platform::PasteReadAhead> ahead) {
  // Held as a local so that the core outlives the suspension below; a temporary would be released
  // before the paste finished.
  auto core = this->core();
  auto pasting = core->paste_text(std::move(text), std::move(app), submit, std::move(ahead));
  auto pasted = co_await std::move(pasting);
  co_return pasted;
}

boost::asio::awaitable<std::expected<bool, CommandError>> DictationHost::paste_text_into(
    std::string text, std::optional<platform::FrontApp> app, bool submit, uint64_t window,
    std::optional<platform::PasteReadAhead> ahead) {
  auto core = this->core();
  // Goes directly to the paste part, since the bool result tells whether the chord was sent to the
  // given window.
  auto pasting =
      core->paste().paste_text_into(std::move(text), std::move(app), submit, window, std::move(ahead));
  auto pasted = co_await std::move(pasting);
  co_return pasted;
}

void DictationHost::quiet_other_audio(const settings::Settings& settings) {
  core()->other_audio().quiet(settings);
}

void DictationHost::restore_other_audio(std::chrono::nanoseconds fade, std::optional<audio::Cue> cue) {
  core()->other_audio().restore(fade, cue);
}

void DictationHost::play_cue(audio::Cue cue) { audio::play_cue(cue); }

// An empty id clears the active session, and started_at is then ignored.
void DictationHost::set_active_session(std::optional<std::string> id, support::UtcTime started_at) {
  core()->set_active_session(id ? std::optional<ActiveSession>(ActiveSession{std::move(*id), started_at})
                                : std::nullopt);
}

bool DictationHost::is_active_session(std::string_view id) { return core()->is_active_session(id); }

bool DictationHost::has_active_session() { return core()->has_active_session(); }

void DictationHost::refresh_session_summary(std::string id, bool immediate) {
  core()->refresh_session_summary(id, immediate);
}

void DictationHost::schedule_session_summary_refresh(std::string id, bool immediate) {
  core()->schedule_session_summary_refresh(id, immediate);
}

void DictationHost::close_session_settings() { core()->emit(events::CloseSessionSettings{}); }

}  // namespace tavrin_core::app
