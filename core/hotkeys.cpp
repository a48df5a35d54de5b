/*
 * Turns key events from the desktop and dictation requests into calls on a `Target`. `listen`
 * registers a callback; for an event it delivers, `handle_key_event` takes snapshots of state and
 * preferences, asks `shortcut::route` for an action and stores the new held flag. A routed action
 * goes to `perform`; an Escape that routes to nothing goes to `handle_escape`. `handle_request`
 * picks its action from the snapshot alone and ends in the same `perform`. The held flag is made
 * once per `listen` call, while the panel menu's closer is shared by the whole process behind a
 * mutex.
 */
#include "core/hotkeys.h"

#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

#include "core/app/core.h"
#include "core/dictation/controller.h"
#include "core/shortcut/route.h"
#include "core/support/log.h"

namespace tavrin_core::hotkeys {

namespace {

using shortcut::HotkeyAction;
using state::RecordingPhase;

spdlog::logger& log() { return support::log::logger("tavrin_core::hotkeys"); }

// A recording inside a session does not count, so requests that stop a dictation leave sessions
// alone.
bool is_single_recording(const state::AppStateSnapshot& snapshot) {
  return snapshot.recording_phase.kind == RecordingPhase::Recording && !snapshot.is_session;
}

// Error counts as a starting point too: a request can begin a new dictation without the error
// being dismissed first.
bool is_idle_or_error(const state::AppStateSnapshot& snapshot) {
  return snapshot.recording_phase.kind == RecordingPhase::Idle ||
         snapshot.recording_phase.kind == RecordingPhase::Error;
}

// Escape while the panel shows and another application (or none) is in
// front: this application's own windows handle Escape themselves.
void handle_escape(Target& target, const state::AppStateSnapshot& snapshot) {
  if (!target.is_recording_panel_shown()) return;
  std::optional<platform::FrontApp> front = target.desktop().frontmost_app();
  // A front application without a known pid is treated as another application, so Escape is still
  // handled here.
  if (front && front->pid && *front->pid == static_cast<uint32_t>(::getpid())) return;
  // An open menu takes Escape first.
  if (target.close_recording_panel_menu()) return;
  // The order matters: an error is dismissed even when a session is active, and only then does a
  // session make Escape do nothing. Outside a session, a text waiting to be pasted is dismissed;
  // without one the recording is cancelled.
  if (snapshot.recording_phase.kind == RecordingPhase::Error) {
    target.dismiss_recording_error();
  } else if (snapshot.is_session) {
    return;
  } else if (!snapshot.pending_paste_text) {
    target.cancel_recording();
  } else {
    target.dismiss_pending_paste();
  }
}

class CoreTarget final : public Target {
 public:
  explicit CoreTarget(std::shared_ptr<app::Core> core) : core_(std::move(core)) {}

  state::AppStateSnapshot app_state() override { return core_->app_state(); }
  settings::Preferences preferences() override { return core_->preferences(); }
  platform::Desktop& desktop() override { return core_->desktop(); }

  void command(dictation::Command command) override {
    // Without a controller the command is dropped silently.
    if (const auto& controller = core_->controller()) controller->command(std::move(command));
  }

  bool is_recording_panel_shown() override { return core_->is_recording_panel_shown(); }
  bool close_recording_panel_menu() override { return close_panel_menu(); }
  void cancel_recording() override { command(dictation::command::Cancel{}); }
  void show_dictation_session_settings() override { core_->show_dictation_session_settings(); }
  void dismiss_recording_error() override { core_->dismiss_recording_error(); }
  void dismiss_pending_paste() override { core_->dismiss_pending_paste(); }
  std::expected<void, CommandError> copy_latest_transcription() override {
    return core_->copy_latest_transcription();
  }

 private:
  std::shared_ptr<app::Core> core_;
};

}  // namespace

namespace {
struct PanelMenu {
  std::mutex mutex;
  std::function<bool()> close;
};
// The static local is built on first use, and the language makes that safe when two threads get
// here at once.
PanelMenu& panel_menu() {
  static PanelMenu menu;
  return menu;
}
}  // namespace

void set_panel_menu(std::function<bool()> close) {
  std::lock_guard guard(panel_menu().mutex);
  panel_menu().close = std::move(close);
}

bool close_panel_menu() {
  // The function is copied under the lock and called after its release. Called inside, a closer
  // that itself reaches `set_panel_menu` would lock the same non-recursive mutex twice.
  std::function<bool()> close;
  {
    std::lock_guard guard(panel_menu().mutex);
    close = panel_menu().close;
  }
  // The first test matters because calling an empty `std::function` throws.
  return close && close();
}

std::unique_ptr<Target> core_target(std::shared_ptr<app::Core> core) {
  return std::make_unique<CoreTarget>(std::move(core));
}

std::string modifier_log_text(const shortcut::ModifierSet& modifiers) {
  std::string text = "{";
  for (const auto& modifier : modifiers.list()) {
    // A size above 1 means a name already follows the brace, so the first name gets no comma.
    if (text.size() > 1) text += ", ";
    text += modifier.name();
  }
  return text + "}";
}

bool handle_key_event(Target& target, std::atomic<bool>& held, const shortcut::KeyEvent& event) {
  state::AppStateSnapshot snapshot = target.app_state();
  settings::Preferences preferences = target.preferences();
  shortcut::RouteContext context{
      .phase = snapshot.recording_phase.kind,
      .shortcuts = preferences.settings.shortcuts,
      .recording_new_shortcut = snapshot.is_recording_shortcut,
      .dictation_key_held = held.load(),
      .anchored = snapshot.is_anchored,
      .session_active = snapshot.is_session,
  };
  shortcut::Routed routed = shortcut::route(event, context);
  // Stored even when no action came of the event, because the next event is routed with this flag.
  held.exchange(routed.dictation_key_held);

  const bool modifier_key = shortcut::ShortcutModifier::for_key(event.key).has_value();
  // Other keys that trigger nothing are not logged here, which keeps ordinary typing out of this
  // log line.
  if (routed.action || modifier_key) {
    log().info("hotkey {} {} with {}: {}", shortcut::name(event.kind), event.key,
               modifier_log_text(event.modifiers), shortcut::log_text(routed.action));
  }
  if (routed.action) {
    perform(target, *routed.action);
    // A modifier key reports false even though its action has just been carried out.
    return !modifier_key;
  }
  // Reached only when routing gave no action, so a binding that uses Escape wins over the panel.
  // Key-up is ignored, and the decision uses the snapshot taken before routing.
  if (event.kind == shortcut::KeyEventKind::Down && event.key == "Escape") handle_escape(target, snapshot);
  return false;
}

void perform(Target& target, HotkeyAction action) {
  namespace command = dictation::command;
  switch (action) {
    case HotkeyAction::StartDictation: return target.command(command::Start{.is_anchored = false});
    case HotkeyAction::StartAnchoredDictation: return target.command(command::Start{.is_anchored = true});
    case HotkeyAction::StopDictation: return target.command(command::Stop{});
    case HotkeyAction::TogglePause: return target.command(command::TogglePause{});
    case HotkeyAction::ShowDictationSessionSettings: return target.show_dictation_session_settings();
    case HotkeyAction::ToggleDictationSession: return target.command(command::ToggleSession{});
    case HotkeyAction::PickUpLatestSession: return target.command(command::PickUpLatestSession{});
    case HotkeyAction::CopyLatestTranscription:
      // A failed copy ends here as a warning; the caller learns nothing of it.
      if (auto copied = target.copy_latest_transcription(); !copied) {
        log().warn("could not copy the latest transcription: {}", copied.error().message());
      }
      return;
  }
}

// A request that does not fit the current phase leaves `action` empty and does nothing. For
// example, Stop during a session recording is ignored, as is Start while a recording runs.
void handle_request(Target& target, shortcut::DictationRequest request) {
  state::AppStateSnapshot snapshot = target.app_state();
  const bool single = is_single_recording(snapshot);
  std::optional<HotkeyAction> action;
  switch (request) {
    case shortcut::DictationRequest::Start:
      if (!single && is_idle_or_error(snapshot)) action = HotkeyAction::StartDictation;
      break;
    case shortcut::DictationRequest::Stop:
      if (single) action = HotkeyAction::StopDictation;
      break;
    case shortcut::DictationRequest::Toggle:
      if (single) {
        // A single recording that is not anchored is left running by Toggle.
        if (snapshot.is_anchored) action = HotkeyAction::StopDictation;
      } else if (is_idle_or_error(snapshot)) {
        // Started anchored, so that a later Toggle, seeing an anchored recording, takes the stop
        // branch above.
        action = HotkeyAction::StartAnchoredDictation;
      }
      break;
  }
  if (action) perform(target, *action);
}

void refresh_consumed_shortcuts(Target& target) {
  std::vector<shortcut::HotkeyShortcut> consumed;
  // While a new shortcut is being recorded the list stays empty but is still handed over, so the
  // current bindings are not withheld during that time.
  if (!target.app_state().is_recording_shortcut) {
    settings::Settings settings = target.preferences().settings;
    // The cast relies on the `ShortcutKind` values running from 0 to `shortcut_kind_count - 1`
    // without gaps.
    for (int kind = 0; kind < shortcut::shortcut_kind_count; ++kind) {
      consumed.push_back(settings.shortcuts.get(static_cast<shortcut::ShortcutKind>(kind)));
    }
  }
  target.desktop().set_consumed_shortcuts(std::move(consumed));
}

void refresh_consumed_shortcuts(const std::shared_ptr<app::Core>& core) {
  CoreTarget target(core);
  refresh_consumed_shortcuts(target);
}

namespace {

void register_callback(Target& target, std::function<void(const shortcut::KeyEvent&)> callback) {
  auto listening = target.desktop().listen_for_hotkeys(
      std::make_shared<const std::function<void(const shortcut::KeyEvent&)>>(std::move(callback)));
  // On failure the bindings are not handed over: with no listener, consumed keys would have
  // nothing to act on them.
  if (!listening) {
    log().error("global shortcuts are unavailable: {}", listening.error());
    return;
  }
  refresh_consumed_shortcuts(target);
}

}  // namespace

void listen(std::shared_ptr<Target> target) {
  auto held = std::make_shared<std::atomic<bool>>(false);
  // Taken before the call because the capture moves `target` out, and the order in which arguments
  // are evaluated is not fixed.
  Target& registering = *target;
  register_callback(registering, [target = std::move(target), held](const shortcut::KeyEvent& event) {
    handle_key_event(*target, *held, event);
  });
}

void listen(const std::shared_ptr<app::Core>& core) {
  auto held = std::make_shared<std::atomic<bool>>(false);
  // Needed only during registration, so a local is enough; the callback builds its own target for
  // each event.
  CoreTarget registering(core);
  // The desktop layer belongs to the core: holding the core from its own
  // callback would keep both alive for ever.
  register_callback(registering,
                    [weak = std::weak_ptr<app::Core>(core), held](const shortcut::KeyEvent& event) {
                      // The lock keeps the core alive until the event is handled; once the core is
                      // gone, events are ignored.
                      if (auto core = weak.lock()) {
                        CoreTarget target(std::move(core));
                        handle_key_event(target, *held, event);
                      }
                    });
}

}  // namespace tavrin_core::hotkeys
