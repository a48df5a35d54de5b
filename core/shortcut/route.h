#pragma once
// The router of global key events: a pure function of one event and what the
// listener copied from the application state and the settings.

#include <optional>

#include "core/shortcut.h"
#include "core/state.h"

namespace tavrin_core::shortcut {

struct RouteContext {
  state::RecordingPhase::Kind phase = state::RecordingPhase::Idle;
  Shortcuts shortcuts = Shortcuts::defaults();
  // The settings page captures a new binding: nothing is routed.
  bool recording_new_shortcut = false;
  // The dictation binding is held down (the listener's flag before this event).
  bool dictation_key_held = false;
  // The running single dictation was started hands-free.
  bool anchored = false;
  bool session_active = false;
};

struct Routed {
  // The dictation-key-held flag after this event.
  bool dictation_key_held = false;
  std::optional<HotkeyAction> action;

  bool operator==(const Routed&) const = default;
};

Routed route(const KeyEvent& event, const RouteContext& context);

}  // namespace tavrin_core::shortcut
