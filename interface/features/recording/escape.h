#pragma once
// What Escape does in the recording window, decided on the current snapshot.

#include "interface/features/recording/dictation_state.h"

namespace tavrin_core::app {
class RecordingControls;
class RecordingPanel;
}  // namespace tavrin_core::app

namespace tavrin::features::recording {

enum class EscapeAction { DismissError, Nothing, CancelRecording, DismissPendingPaste };

// An error is dismissed first; a running session is never cancelled by it.
EscapeAction escape_action(const Snapshot& snapshot);
void escape(tavrin_core::app::RecordingPanel& panel, tavrin_core::app::RecordingControls& controls,
            const Snapshot& snapshot);

}  // namespace tavrin::features::recording
