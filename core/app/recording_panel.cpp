// The recording panel's layout and visibility, and the pending paste.

#include "core/app/recording_panel.h"

#include <chrono>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kPanelHideDelay = 600ms;

}  // namespace

void RecordingPanel::show_pending_paste(std::string text, std::string raw_transcript) {
  // Text, source and processing state change in one update, so the new text is not published
  // beside the previous source.
  core_.update_state([&](state::AppStateSnapshot& state) {
    state.pending_paste_text = std::move(text);
    state.pending_paste_source = std::move(raw_transcript);
    // A fresh value clears what re-processing an earlier paste left behind.
    state.pending_paste_processing = state::PendingPasteProcessing{};
  });
  // Shown after the update, so the text is already in the state when the panel opens.
  show(true);
}

void RecordingPanel::update_pending_paste_text(std::string text) {
  core_.update_state([&](state::AppStateSnapshot& state) {
    // An edit that arrives after the paste was dismissed is dropped instead of bringing it back.
    if (state.pending_paste_text) state.pending_paste_text = std::move(text);
  });
}

void RecordingPanel::dismiss_pending_paste() {
  core_.update_state([](state::AppStateSnapshot& state) {
    state.pending_paste_text.reset();
    state.pending_paste_source.reset();
    state.pending_paste_processing = state::PendingPasteProcessing{};
  });
  // Outdates any delayed hide still waiting, as this one is sent at once.
  ++generation_;
  shown_ = false;
  core_.emit(events::HideRecordingPanel{});
}

void RecordingPanel::show(bool takes_focus) {
  ++generation_;
  shown_ = true;
  // Held while sending, so a layout reported meanwhile follows this show.
  auto layout = lock(layout_);
  core_.emit(events::ShowRecordingPanel{*layout, takes_focus});
}

void RecordingPanel::set_layout(events::PanelLayout layout) {
  *lock(layout_) = layout;
  // The lock ended with the assignment above. A show() that slips in between already carries the
  // new layout, and this event merely repeats it.
  core_.emit(events::RecordingPanelLayout{layout});
}

// Passed straight on and not stored, so unlike the layout a later show() does not repeat the
// regions.
void RecordingPanel::set_click_regions(std::optional<std::vector<models::ClickRegion>> regions) {
  core_.emit(events::RecordingPanelClickRegions{std::move(regions)});
}

void RecordingPanel::hide_after_exit() {
  const uint64_t generation = ++generation_;
  // Cleared at once although the hide event comes later, so is_shown() is already false during the
  // delay.
  shown_ = false;
  core_.spawn([self = core_.shared_from_this(), generation]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(kPanelHideDelay);
    co_await std::move(waiting);
    // If this hide took generation 5 and a show() made it 6, the numbers differ and the newly
    // shown panel stays open.
    if (self->recording_panel().generation_.load() == generation) self->emit(events::HideRecordingPanel{});
  });
}

void RecordingPanel::dismiss_error(std::optional<std::string_view> failed_id) {
  // Only an error is dismissed: a dictation that started meanwhile keeps
  // its phase, and its panel.
  const bool dismissed = core_.update_state([&](state::AppStateSnapshot& state) {
    if (state.recording_phase.kind != state::RecordingPhase::Error) return false;
    // A given id must match the stored one; with no stored id nothing is dismissed.
    if (failed_id && !(state.failed_transcription_id && support::unicode::equals_ignoring_ascii_case(
                                                            *state.failed_transcription_id, *failed_id)))
      return false;
    state.recording_phase = state::RecordingPhase::Idle;
    state.failed_transcription_id.reset();
    state.session_recording_state = state::SessionRecordingState::Inactive;
    return true;
  });
  // Nothing is hidden when the state was left alone, so a refused dismissal does not raise the
  // generation either.
  if (dismissed) hide_after_exit();
}

void RecordingPanel::handle_error_action() {
  // Copied first, because dismiss_error() clears the id in the state.
  const std::optional<std::string> failed = core_.app_state().failed_transcription_id;
  if (failed && core_.get_settings().isTranscriptionsEnabled) {
    core_.show_main_window(
        events::MainWindowTarget{.transcription_id = *failed, .open_settings = false, .page = 1});
  }
  dismiss_error();
}

void RecordingPanel::show_session_settings() {
  if (core_.app_state().is_session) core_.emit(events::ShowSessionSettings{});
}

}  // namespace tavrin_core::app
