/*
 * Maps the snapshot to one action by a fixed priority, apart from the call that carries it out on
 * the panel or the controls, so the choice can be made without either object.
 */
#include "interface/features/recording/escape.h"

#include "core/app/recording_controls.h"
#include "core/app/recording_panel.h"

namespace tavrin::features::recording {

EscapeAction escape_action(const Snapshot& s) {
  if (is_error(s)) return EscapeAction::DismissError;
  if (session_active(s)) return EscapeAction::Nothing;
  // The fallback for a snapshot with no error, active session or pending text.
  if (!s.pending_paste_text) return EscapeAction::CancelRecording;
  return EscapeAction::DismissPendingPaste;
}

void escape(tavrin_core::app::RecordingPanel& panel, tavrin_core::app::RecordingControls& controls,
            const Snapshot& snapshot) {
  switch (escape_action(snapshot)) {
    case EscapeAction::DismissError: panel.dismiss_error(); break;
    case EscapeAction::Nothing: break;
    case EscapeAction::CancelRecording: controls.cancel_recording(); break;
    case EscapeAction::DismissPendingPaste: panel.dismiss_pending_paste(); break;
  }
}

}  // namespace tavrin::features::recording
