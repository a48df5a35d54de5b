// The recording controls of the panel and the pending paste's re-processing.

#include "core/app/core.h"
#include "core/app/dictation_host.h"
#include "core/dictation/controller.h"
#include "core/dictation/finishing.h"

namespace tavrin_core::app {

void Core::cancel_recording() { dictation_controller().command(dictation::command::Cancel{}); }

void Core::toggle_recording_pause() { dictation_controller().command(dictation::command::TogglePause{}); }

void Core::toggle_dictation_session() { dictation_controller().command(dictation::command::ToggleSession{}); }

void Core::toggle_session_pause() { dictation_controller().command(dictation::command::ToggleSessionPause{}); }

void Core::pick_up_session(std::string id) {
  dictation_controller().command(dictation::command::PickUpSession{.id = std::move(id)});
}

void Core::reprocess_pending_paste(std::string prompt_id) {
  dictation::reprocess_pending_paste(std::make_shared<DictationHost>(shared_from_this()), std::move(prompt_id));
}

}  // namespace tavrin_core::app
