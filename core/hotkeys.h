#pragma once
// Global shortcuts at work: the listener callback the desktop layer calls for
// every key event, the actions it carries out, command-line dictation
// requests, and the list of shortcuts the desktop takes away from other
// applications.
//
// Everything acts on a `Target`: the core (`listen` and the `Core&` forms),
// or in tests a stand-in that records what reaches it.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/dictation/messages.h"
#include "core/error.h"
#include "core/platform/desktop.h"
#include "core/settings/preferences.h"
#include "core/shortcut.h"
#include "core/state.h"

namespace tavrin_core::app {
class Core;
}

namespace tavrin_core::hotkeys {

class Target {
 public:
  virtual ~Target() = default;

  // Copies taken for one key event.
  virtual state::AppStateSnapshot app_state() = 0;
  virtual settings::Preferences preferences() = 0;
  virtual platform::Desktop& desktop() = 0;

  // Sends a command to the dictation controller; a closed channel drops it.
  virtual void command(dictation::Command command) = 0;

  // The recording panel and the transcriptions.
  virtual bool is_recording_panel_shown() = 0;
  // Closes a menu open in the recording panel; false when none is.
  virtual bool close_recording_panel_menu() = 0;
  virtual void dismiss_recording_error() = 0;
  virtual void cancel_recording() = 0;
  virtual void dismiss_pending_paste() = 0;
  virtual void show_dictation_session_settings() = 0;
  virtual std::expected<void, CommandError> copy_latest_transcription() = 0;
};

// While the recording panel shows a menu, Escape from the desktop closes
// that menu and nothing else: `close` (called on the hotkey thread) closes
// it and tells whether it was still open; empty when no menu is open.
void set_panel_menu(std::function<bool()> close);
// Closes the panel's open menu; false when none is open.
bool close_panel_menu();

// The core as a target.
std::unique_ptr<Target> core_target(std::shared_ptr<app::Core> core);

// The modifier set as log lines write it: "{}", "{Ctrl, Alt}".
std::string modifier_log_text(const shortcut::ModifierSet& modifiers);

// One key event: routes it with `held` (the dictation-key-held flag), stores
// the new flag, carries out the action or the Escape handling. True when an
// action came of it and the key is not a modifier key.
bool handle_key_event(Target& target, std::atomic<bool>& held, const shortcut::KeyEvent& event);

void perform(Target& target, shortcut::HotkeyAction action);

// A request from the command line; the held flag is not touched.
void handle_request(Target& target, shortcut::DictationRequest request);

// The seven bindings, or none while a new shortcut is being recorded.
void refresh_consumed_shortcuts(Target& target);
void refresh_consumed_shortcuts(const std::shared_ptr<app::Core>& core);

// Registers the callback with the desktop layer and hands over the bindings.
// A desktop that cannot listen is logged once; nothing is retried. The
// callback holds the target for as long as the desktop layer keeps it.
void listen(std::shared_ptr<Target> target);
// The same for the core; the callback does not keep the core alive.
void listen(const std::shared_ptr<app::Core>& core);

}  // namespace tavrin_core::hotkeys
