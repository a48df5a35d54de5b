// The recording controls of the panel and the pending paste's re-processing.

#include "core/app/recording_controls.h"

#include "core/app/core.h"
#include "core/app/dictation_host.h"
#include "core/dictation/controller.h"
#include "core/dictation/finishing.h"

namespace tavrin_core::app {

// Sends the command without looking at the recording phase first, and gets no outcome back.
void RecordingControls::cancel_recording() {
  core_.dictation_controller().command(dictation::command::Cancel{});
}

// A toggle carries no wanted state, so calling this twice sends two toggles rather than repeating
// one request.
void RecordingControls::toggle_recording_pause() {
  core_.dictation_controller().command(dictation::command::TogglePause{});
}

void RecordingControls::toggle_dictation_session() {
  core_.dictation_controller().command(dictation::command::ToggleSession{});
}

void RecordingControls::toggle_session_pause() {
  core_.dictation_controller().command(dictation::command::ToggleSessionPause{});
}

// The id is passed on as given; whether such a session exists is not checked here.
void RecordingControls::pick_up_session(std::string id) {
  core_.dictation_controller().command(dictation::command::PickUpSession{.id = std::move(id)});
}

// Goes to a free function instead of the controller's command(), with a new host for each call.
// shared_from_this() needs a Core already owned by a shared_ptr and throws otherwise.
void RecordingControls::reprocess_pending_paste(std::string prompt_id) {
  dictation::reprocess_pending_paste(std::make_shared<DictationHost>(core_.shared_from_this()),
                                     std::move(prompt_id));
}

// Core's functions forward to controls_, so callers need only the Core.
void Core::cancel_recording() { controls_.cancel_recording(); }
void Core::toggle_recording_pause() { controls_.toggle_recording_pause(); }
void Core::toggle_dictation_session() { controls_.toggle_dictation_session(); }
void Core::toggle_session_pause() { controls_.toggle_session_pause(); }
void Core::pick_up_session(std::string id) { controls_.pick_up_session(std::move(id)); }
void Core::reprocess_pending_paste(std::string prompt_id) {
  controls_.reprocess_pending_paste(std::move(prompt_id));
}

}  // namespace tavrin_core::app
