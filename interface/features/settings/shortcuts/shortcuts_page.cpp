/*
 * Runs the recording of new shortcuts and lays out the page that shows them. A click calls
 * `set_listening`, which installs a key interceptor and turns on the recording mode in the
 * settings commands; key presses then go through `keystroke` to `record`, which either saves and
 * stops or shows a timed refusal and keeps listening. `listening` is the shared state: empty means
 * nothing records, and at most one kind records at a time. `render` derives each item's phase from
 * it, so changes to it are followed by `cx.notify()`. `RecordingModeRelease` turns the mode off
 * when the page goes away.
 */
#include "interface/features/settings/shortcuts/shortcuts_page.h"

#include <utility>

#include "core/app/commands/settings.h"
#include "core/support/log.h"
#include "interface/app/state.h"
#include "interface/features/kit/key_naming.h"
#include "interface/features/kit/keystroke.h"
#include "interface/features/settings/rows.h"
#include "interface/features/settings/shortcuts/components.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"

namespace tavrin::features::settings::shortcuts {

namespace fw = framework;
using fw::App;
using fw::Window;
using keys::KeyNaming;
using Cx = fw::Context<ShortcutsPage>;

namespace {

constexpr float kRadius = 12;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::settings::shortcuts"); }

// Clears the refusal notice `notice` once it has shown its full time, unless
// the page is gone, stopped recording `kind` or shows a newer notice.
fw::Task<> clear_notice_later(fw::WeakEntity<ShortcutsPage> page, ShortcutKind kind, std::uint64_t notice,
                              App& app) {
  co_await fw::sleep(app, ShortcutsPage::kConflictNotice);
  page.update(app, [&](ShortcutsPage& p, Cx& cx) {
    // The number tells refusals of the same kind apart. If notice 1 is followed by notice 2 before
    // its time is up, the first timer finds 2 and leaves; the second one clears the notice.
    if (!p.listening || p.listening->kind != kind || p.listening->notice != notice) return;
    p.listening->conflict = false;
    cx.notify();
  });
}

}  // namespace

RecordingModeRelease& RecordingModeRelease::operator=(RecordingModeRelease&& o) noexcept {
  if (this != &o) {
    // The target first ends the mode it was responsible for, then takes over the other's pointer.
    // The source is left null, so its destructor does not turn the mode off as well.
    if (settings_) settings_->set_recording_shortcut(false);
    settings_ = std::exchange(o.settings_, nullptr);
  }
  return *this;
}

RecordingModeRelease::~RecordingModeRelease() {
  if (settings_) settings_->set_recording_shortcut(false);
}

fw::Entity<ShortcutsPage> ShortcutsPage::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto page = app.new_entity<ShortcutsPage>();
  page.update(app, [&](ShortcutsPage& p, Cx& cx) {
    p.app_state = app_state;
    // Redraws the page when the app state changes, so saved or reset shortcuts show up.
    p.observed_ = render_on_change(app_state, cx);
    p.release_ = RecordingModeRelease(app_state.read(app).settings_commands);
  });
  return page;
}

tavrin_core::app::SettingsCommands& ShortcutsPage::settings_commands(App& app) const {
  return *app_state.read(app).settings_commands;
}

fw::Subscription ShortcutsPage::intercept_keystrokes(Cx& cx) {
  return cx.app().intercept_keystrokes(
      [weak = cx.weak_entity()](const fw::InterceptedKey& key, Window& window, App& app) {
        // Other kinds of key event pass through untouched. A key press is stopped only if
        // `keystroke` took it; the rest carry on to their usual handlers.
        if (key.kind != fw::InterceptedKey::Kind::Down) return;
        bool taken = false;
        weak.update(app, [&](ShortcutsPage& p, Cx& cx) { taken = p.keystroke(key.keystroke, cx); });
        if (taken) window.stop_propagation();
      });
}

void ShortcutsPage::set_listening(std::optional<ShortcutKind> kind, Cx& cx) {
  // Nothing to stop, so callers such as `reset_to_defaults` may ask without checking first.
  if (!listening && !kind) return;
  if (!kind) {
    listening.reset();
    settings_commands(cx.app()).set_recording_shortcut(false);
    cx.notify();
    return;
  }
  // Already recording this kind: the held keys, any refusal and the interceptor stay as they are.
  if (listening && listening->kind == *kind) return;
  // The new interceptor is in place before the old one goes.
  ListeningState next;
  next.interception = intercept_keystrokes(cx);
  next.kind = *kind;
  listening = std::move(next);
  settings_commands(cx.app()).set_recording_shortcut(true);
  cx.notify();
}

bool ShortcutsPage::keystroke(const fw::Keystroke& keystroke, Cx& cx) {
  if (!listening) return false;
  // Only the key is compared, so Escape cancels with modifiers held too and cannot be recorded.
  if (keystroke.key == "escape") {
    set_listening(std::nullopt, cx);
    return true;
  }
  auto shortcut = shortcut_for_keystroke(keystroke);
  // A key without modifiers never becomes a shortcut here: it does what it
  // always does (Tab moves the focus).
  if (!shortcut || shortcut->modifiers.empty()) return false;
  record(*shortcut, cx);
  // Taken even if `record` refused the shortcut, so the key press does not also act elsewhere.
  return true;
}

void ShortcutsPage::modifiers_changed(const fw::Modifiers& modifiers, Cx& cx) {
  if (!listening) return;
  // A lone Fn is never recorded: no desktop layer can grab or report it.
  const HeldModifiers held{modifiers.control, modifiers.alt, modifiers.shift, modifiers.platform};
  // Without a visible change there is no redraw; pressing Fn alone ends here.
  if (held == listening->held) return;
  listening->held = held;
  cx.notify();
}

void ShortcutsPage::record(const HotkeyShortcut& shortcut, Cx& cx) {
  if (!listening) return;
  // The combination is finished, so its modifiers are dropped; after a refusal the slot returns
  // without old caps beside it.
  listening->held = {};
  const ShortcutKind kind = listening->kind;
  auto& c = settings_commands(cx.app());
  if (c.can_set_shortcut(kind, shortcut)) {
    if (auto saved = c.set_shortcut(kind, shortcut); !saved)
      log().error("could not save the shortcut: {}", saved.error().message());
    // Recording ends even when saving failed; the failure is only logged.
    set_listening(std::nullopt, cx);
    return;
  }
  listening->conflict = true;
  // A new number for each refusal makes older timers harmless, so a second refusal gets its full
  // display time.
  listening->notice = ++notices_;
  // Finished timers are dropped here, so the list does not grow with each refusal.
  std::erase_if(notice_timers_, [](const fw::Task<>& t) { return t.done(); });
  notice_timers_.push_back(clear_notice_later(cx.weak_entity(), kind, listening->notice, cx.app()));
  cx.notify();
}

void ShortcutsPage::reset_to_defaults(Cx& cx) {
  // Recording stops first, so no key press can be recorded over the defaults.
  set_listening(std::nullopt, cx);
  if (auto reset = settings_commands(cx.app()).reset_shortcuts_to_defaults(); !reset)
    log().error("could not reset the shortcuts: {}", reset.error().message());
}

fw::AnyElement ShortcutsPage::render(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto shortcuts = app_state.read(app).settings.shortcuts;
  const fw::Hsla border = theme::ActiveTheme::theme(app).overlay_tint(0.1f);
  auto weak = cx.weak_entity();

  auto phase = [&](ShortcutKind kind) {
    if (!listening || listening->kind != kind) return RecorderPhase::idle();
    // A refusal hides the held keys, although `modifiers_changed` keeps tracking them meanwhile.
    if (listening->conflict) return RecorderPhase::conflict();
    const auto& h = listening->held;
    return RecorderPhase::listening(KeyNaming::held_keys(h.control, h.alt, h.shift, h.platform));
  };
  auto on_click = [weak](ShortcutKind kind) {
    return callback([weak, kind](Window&, App& a) {
      weak.update(a, [&](ShortcutsPage& p, Cx& cx) {
        // Decided at the time of the click: the item already recording stops, while another one
        // takes the recording over.
        p.set_listening(p.listening && p.listening->kind == kind ? std::nullopt : std::optional(kind), cx);
      });
    });
  };

  constexpr ShortcutKind kTiles[] = {ShortcutKind::Dictation, ShortcutKind::AnchoredDictation,
                                     ShortcutKind::DictationSession};
  auto strip = fw::div().flex_row().w_full();
  for (std::size_t i = 0; i < std::size(kTiles); ++i) {
    const bool first = i == 0, last = i + 1 == std::size(kTiles);
    if (!first) std::move(strip).child(fw::div().w(fw::px(1)).flex_shrink_0().bg(border));
    // Only the strip's outer corners are rounded, to fit the tint to its ends: the first tile gets
    // {12, 0, 0, 12}, the middle one zeros, the last {0, 12, 12, 0}.
    const Corners corners{first ? kRadius : 0, last ? kRadius : 0, last ? kRadius : 0, first ? kRadius : 0};
    std::move(strip).child(
        ShortcutTile{{kTiles[i], shortcuts.get(kTiles[i]), phase(kTiles[i]), corners, on_click(kTiles[i])}});
  }

  auto group = [&](std::string name, std::initializer_list<ShortcutKind> kinds) {
    std::vector<fw::AnyElement> rows;
    std::size_t i = 0;
    for (ShortcutKind kind : kinds) {
      const bool first = i == 0, last = i + 1 == kinds.size();
      // Rows stack, so the first rounds its top and the last its bottom: two rows get {12, 12, 0,
      // 0} and {0, 0, 12, 12}. A single row would round all four.
      const Corners corners{first ? kRadius : 0, first ? kRadius : 0, last ? kRadius : 0, last ? kRadius : 0};
      rows.push_back(ShortcutRow{{kind, shortcuts.get(kind), phase(kind), corners, on_click(kind)}});
      ++i;
    }
    return SettingsGroup(name, name).rows(std::move(rows));
  };

  auto reset = ui::AccessoryButton("reset-shortcuts", "Reset to defaults")
                   .on_click([weak](const fw::ClickEvent&, Window&, App& a) {
                     weak.update(a, [](ShortcutsPage& p, Cx& cx) { p.reset_to_defaults(cx); });
                   });

  auto column =
      page_column()
          .id("shortcuts-page")
          .child(SettingsGroup("Recording", "Recording").child(std::move(strip)))
          .child(group("While recording", {ShortcutKind::SessionPause, ShortcutKind::SessionSettings}))
          .child(group("Anytime", {ShortcutKind::ResumeLastSession, ShortcutKind::CopyLatestTranscription}))
          .child(fw::div().flex_row().mt(lpx(-12)).child(std::move(reset)));
  // Held modifiers reach the page here, apart from the key interceptor. The handler is set whether
  // or not anything records; `modifiers_changed` ignores the event when nothing does.
  window.on_modifiers_changed([weak](const fw::ModifiersChangedEvent& e, Window&, App& a) {
    weak.update(a, [&](ShortcutsPage& p, Cx& cx) { p.modifiers_changed(e.modifiers, cx); });
  });
  return column;
}

}  // namespace tavrin::features::settings::shortcuts
