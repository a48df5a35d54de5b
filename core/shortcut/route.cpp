/*
 * Decides which action a key event asks for and what the held flag becomes. The checks run in
 * priority order and the first match returns, so moving one changes which binding wins when two
 * fit the same event. Nothing is stored here: the caller has to keep the returned flag and pass it
 * in with the next event.
 */
#include "core/shortcut/route.h"

namespace tavrin_core::shortcut {

namespace {

// The dictation bindings also fire as a bare modifier key, whatever else is
// held; the other bindings need their exact modifiers.
bool presses_dictation_binding(const HotkeyShortcut& binding, const KeyEvent& event) {
  if (binding.is_modifier_key()) return event.kind == KeyEventKind::Down && event.key == binding.key;
  return binding.matches_key_down(event);
}

}  // namespace

Routed route(const KeyEvent& event, const RouteContext& context) {
  if (context.recording_new_shortcut) return {context.dictation_key_held, std::nullopt};

  const Shortcuts& bindings = context.shortcuts;
  const bool recording = context.phase == state::RecordingPhase::Recording;
  const bool in_session = recording && context.session_active;
  const bool single = recording && !context.session_active;
  const bool anchored_single = single && context.anchored;
  const bool idle_or_error =
      context.phase == state::RecordingPhase::Idle || context.phase == state::RecordingPhase::Error;

  // A held modifier key whose release went unseen: the first later event
  // without its modifier clears the flag (not while a single dictation runs).
  bool held = context.dictation_key_held;
  if (held && bindings.dictation.is_modifier_key() && !single && event.key != bindings.dictation.key) {
    if (auto modifier = ShortcutModifier::for_key(bindings.dictation.key)) {
      // With ControlRight bound and held, a KeyA event without Ctrl clears the flag, while one
      // with Ctrl keeps it.
      held = event.modifiers.contains(*modifier);
    }
  }
  auto yield = [&held](HotkeyAction action) { return Routed{held, action}; };

  // Comes before the dictation bindings, so copying wins during a session. The default binding
  // works there beside the user's own.
  if (in_session && (bindings.copyLatestTranscription.matches_key_down(event) ||
                     Shortcuts::defaults().copyLatestTranscription.matches_key_down(event))) {
    return yield(HotkeyAction::CopyLatestTranscription);
  }

  if (presses_dictation_binding(bindings.anchoredDictation, event)) {
    if (anchored_single) return yield(HotkeyAction::StopDictation);
    if (idle_or_error) return yield(HotkeyAction::StartAnchoredDictation);
  }

  // A hands-free dictation skips this block, so neither pressing nor releasing the dictation key
  // affects it.
  if (!anchored_single) {
    if (held) {
      // Only the key is compared on release: for an Alt+KeyX binding, letting go of Alt first
      // still lets KeyX's release stop the dictation.
      if (event.kind == KeyEventKind::Up && event.key == bindings.dictation.key) {
        return {false, HotkeyAction::StopDictation};
      }
      // A repeated press of the held key.
      if (presses_dictation_binding(bindings.dictation, event)) return {true, std::nullopt};
    } else if (presses_dictation_binding(bindings.dictation, event)) {
      return {true, HotkeyAction::StartDictation};
    }
  }

  if ((in_session || anchored_single) && bindings.sessionPause.matches_key_down(event)) {
    return yield(HotkeyAction::TogglePause);
  }
  if (in_session && bindings.sessionSettings.matches_key_down(event)) {
    return yield(HotkeyAction::ShowDictationSessionSettings);
  }
  if (bindings.dictationSession.matches_key_down(event)) return yield(HotkeyAction::ToggleDictationSession);
  // Idle only; unlike the anchored start, the Error phase does not qualify.
  if (context.phase == state::RecordingPhase::Idle && bindings.resumeLastSession.matches_key_down(event)) {
    return yield(HotkeyAction::PickUpLatestSession);
  }
  if (bindings.copyLatestTranscription.matches_key_down(event)) {
    return yield(HotkeyAction::CopyLatestTranscription);
  }
  // Returns `held`, not the context's flag, so that a flag cleared above reaches the caller even
  // without an action.
  return {held, std::nullopt};
}

}  // namespace tavrin_core::shortcut
