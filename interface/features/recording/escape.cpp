#include "interface/features/recording/escape.h"

#include "core/app/core.h"

namespace tavrin::features::recording {

EscapeAction escape_action(const Snapshot& s) {
  if (is_error(s)) return EscapeAction::DismissError;
  if (session_active(s)) return EscapeAction::Nothing;
  if (!s.pending_paste_text) return EscapeAction::CancelRecording;
  return EscapeAction::DismissPendingPaste;
}

void escape(tavrin_core::app::Core& core, const Snapshot& snapshot) {
  switch (escape_action(snapshot)) {
    case EscapeAction::DismissError: core.dismiss_recording_error(); break;
    case EscapeAction::Nothing: break;
    case EscapeAction::CancelRecording: core.cancel_recording(); break;
    case EscapeAction::DismissPendingPaste: core.dismiss_pending_paste(); break;
  }
}

}  // namespace tavrin::features::recording
