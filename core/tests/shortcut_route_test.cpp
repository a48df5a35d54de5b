/*
 * Tests route(), which takes one key event and a RouteContext and returns a Routed: the next value
 * of the dictation key's held flag and the action to run, if there is one. A table test crosses
 * seven app states with the seven default bindings, and two further tests cover stale held flags,
 * changed bindings and modifier keys used as bindings. The flag goes in through the context and
 * comes back in the result, so each case sets it by hand and depends on no earlier call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shortcut/route.h"

namespace {

using namespace tavrin_core::shortcut;
using tavrin_core::state::RecordingPhase;
using M = ShortcutModifier;

KeyEvent down(std::string key, ModifierSet modifiers = {}) {
  return {std::move(key), modifiers, KeyEventKind::Down};
}
KeyEvent up(std::string key, ModifierSet modifiers = {}) {
  return {std::move(key), modifiers, KeyEventKind::Up};
}

struct State {
  const char* name;
  RouteContext context;
};

RouteContext in(RecordingPhase::Kind phase, bool session = false, bool anchored = false) {
  RouteContext c;
  c.phase = phase;
  c.session_active = session;
  c.anchored = anchored;
  return c;
}

// One cell of the routing table: nothing, the held rule of the dictation
// binding, or one action.
struct Cell {
  enum Kind { Nothing, HeldRule, Act } kind = Nothing;
  // Read only when kind is Act, so the default has no meaning for the other two kinds.
  HotkeyAction action = HotkeyAction::StartDictation;
};
constexpr Cell none{};
constexpr Cell held_rule{Cell::HeldRule};
constexpr Cell act(HotkeyAction a) { return {Cell::Act, a}; }

TEST(RouteTest, EveryCellOfTheRoutingTable) {
  using A = HotkeyAction;
  // The phase is Idle so that this row differs from the idle row in one flag, which alone silences
  // all seven bindings.
  RouteContext recording_shortcut = in(RecordingPhase::Idle);
  recording_shortcut.recording_new_shortcut = true;
  const State states[] = {
      {"recording a new shortcut", recording_shortcut},
      {"idle", in(RecordingPhase::Idle)},
      {"error shown", in(RecordingPhase::Error)},
      {"processing", in(RecordingPhase::Processing)},
      {"single recording", in(RecordingPhase::Recording)},
      {"anchored single recording", in(RecordingPhase::Recording, false, true)},
      {"recording in a session", in(RecordingPhase::Recording, true)},
  };
  // The presses of the seven default bindings, in table column order.
  const KeyEvent presses[] = {
      down("ControlRight"),   down("Space", {M::Alt}), down("KeyP", {M::Alt}),
      down("KeyI", {M::Alt}), down("KeyD", {M::Alt}),  down("KeyD", {M::Alt, M::Shift}),
      down("KeyC", {M::Alt}),
  };
  const char* columns[] = {
      "dictation",        "anchoredDictation", "sessionPause",           "sessionSettings",
      "dictationSession", "resumeLastSession", "copyLatestTranscription"};
  // Rows follow states and columns follow presses. Picking up the latest session works in the idle
  // row only. Alt+Space shows how the state picks the action: it starts an anchored dictation when
  // idle or after an error, stops one that is recording, and does nothing in a session.
  const Cell table[7][7] = {
      {none, none, none, none, none, none, none},
      {held_rule, act(A::StartAnchoredDictation), none, none, act(A::ToggleDictationSession),
       act(A::PickUpLatestSession), act(A::CopyLatestTranscription)},
      {held_rule, act(A::StartAnchoredDictation), none, none, act(A::ToggleDictationSession), none,
       act(A::CopyLatestTranscription)},
      {held_rule, none, none, none, act(A::ToggleDictationSession), none, act(A::CopyLatestTranscription)},
      {held_rule, none, none, none, act(A::ToggleDictationSession), none, act(A::CopyLatestTranscription)},
      {none, act(A::StopDictation), act(A::TogglePause), none, act(A::ToggleDictationSession), none,
       act(A::CopyLatestTranscription)},
      {held_rule, none, act(A::TogglePause), act(A::ShowDictationSessionSettings),
       act(A::ToggleDictationSession), none, act(A::CopyLatestTranscription)},
  };

  for (int row = 0; row < 7; ++row) {
    for (int column = 0; column < 7; ++column) {
      SCOPED_TRACE(std::string(states[row].name) + " / " + columns[column]);
      const Cell& cell = table[row][column];
      RouteContext clear = states[row].context;
      RouteContext held = clear;
      held.dictation_key_held = true;
      const KeyEvent& press = presses[column];
      switch (cell.kind) {
        case Cell::Nothing:
          EXPECT_EQ(route(press, clear), (Routed{false, std::nullopt}));
          // The flag is kept as it was (a held dictation key stays held
          // while its modifier is among the event's modifiers).
          if (column == 0) {
            // Reached in the first row and the anchored row, where the dictation key starts
            // nothing, yet a flag already set must survive.
            EXPECT_EQ(route(press, held), (Routed{true, std::nullopt}));
          }
          break;
        case Cell::HeldRule:
          // The four checks are a press, a repeated press, a release and a stray release. A repeat
          // while held must not start again, and a release stops a dictation only if the flag is
          // set.
          EXPECT_EQ(route(press, clear), (Routed{true, HotkeyAction::StartDictation}));
          EXPECT_EQ(route(press, held), (Routed{true, std::nullopt}));
          // This release reports no ctrl, which on another key would clear the flag without an
          // action when idle; here it must still give StopDictation.
          EXPECT_EQ(route(up("ControlRight"), held), (Routed{false, HotkeyAction::StopDictation}));
          EXPECT_EQ(route(up("ControlRight"), clear), (Routed{false, std::nullopt}));
          break;
        case Cell::Act: EXPECT_EQ(route(press, clear), (Routed{false, cell.action})); break;
      }
    }
  }
}

RouteContext with_copy_bound_to_f8(RouteContext context) {
  context.shortcuts.copyLatestTranscription = HotkeyShortcut::create("F8", {M::Ctrl});
  return context;
}

TEST(RouteTest, EdgeCasesOfTheHeldFlagAndTheBindings) {
  using A = HotkeyAction;
  RouteContext idle = in(RecordingPhase::Idle);
  RouteContext idle_held = idle;
  idle_held.dictation_key_held = true;
  // In a single recording the flag is not checked against ctrl, so KeyA without ctrl leaves it
  // true here but clears it in idle_held.
  RouteContext single_held = in(RecordingPhase::Recording);
  single_held.dictation_key_held = true;
  // A session still accepts the default alt+KeyC after copy is rebound to ctrl+F8; when idle, the
  // default no longer works and the new binding does.
  RouteContext session = in(RecordingPhase::Recording, true);
  // Even the dictation key's own release leaves the flag true while a new shortcut is being
  // captured.
  RouteContext shortcut_capture_held = idle_held;
  shortcut_capture_held.recording_new_shortcut = true;
  // With ctrl+shift+KeyH as the binding, ctrl+KeyH alone gives nothing, while an extra Fn is
  // ignored and still starts dictation.
  RouteContext rebound_dictation = idle;
  rebound_dictation.shortcuts.dictation = HotkeyShortcut::create("KeyH", {M::Ctrl, M::Shift});

  struct Case {
    const char* what;
    KeyEvent event;
    RouteContext context;
    // Flag and action vary separately: alt+KeyD after a stale flag gives {false,
    // ToggleDictationSession}, but ctrl+alt+KeyD in a held recording matches no binding and gives
    // {true, nothing}.
    Routed expected;
  } cases[] = {
      // ControlRight held: the event carries ctrl besides alt.
      {"alt+KeyD while ControlRight is held",
       down("KeyD", {M::Ctrl, M::Alt}),
       single_held,
       {true, std::nullopt}},
      {"an event without ctrl clears a stale flag", down("KeyA"), idle_held, {false, std::nullopt}},
      {"an event with ctrl keeps the flag", down("KeyA", {M::Ctrl}), idle_held, {true, std::nullopt}},
      {"the flag is not re-checked during a single recording",
       down("KeyA"),
       single_held,
       {true, std::nullopt}},
      {"a stale flag cleared lets the session shortcut through",
       down("KeyD", {M::Alt}),
       idle_held,
       {false, A::ToggleDictationSession}},
      {"default copy binding in a session after rebinding",
       down("KeyC", {M::Alt}),
       with_copy_bound_to_f8(session),
       {false, A::CopyLatestTranscription}},
      {"default copy binding when idle after rebinding",
       down("KeyC", {M::Alt}),
       with_copy_bound_to_f8(idle),
       {false, std::nullopt}},
      {"the rebound copy binding when idle",
       down("F8", {M::Ctrl}),
       with_copy_bound_to_f8(idle),
       {false, A::CopyLatestTranscription}},
      {"a bare modifier dictation key with other modifiers held",
       down("ControlRight", {M::Shift}),
       idle,
       {true, A::StartDictation}},
      {"a binding with modifiers needs them exactly",
       down("KeyH", {M::Ctrl}),
       rebound_dictation,
       {false, std::nullopt}},
      {"a binding with modifiers and Fn",
       down("KeyH", {M::Ctrl, M::Shift, M::Fn}),
       rebound_dictation,
       {true, A::StartDictation}},
      {"a release of another key while held", up("KeyA", {M::Ctrl}), idle_held, {true, std::nullopt}},
      {"capturing a new shortcut keeps the flag",
       up("ControlRight"),
       shortcut_capture_held,
       {true, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(route(c.event, c.context), c.expected);
  }
}

TEST(RouteTest, AModifierKeyBoundToAnotherShortcutNeverFires) {
  RouteContext idle = in(RecordingPhase::Idle);
  idle.shortcuts.dictationSession = HotkeyShortcut::create("AltRight");
  idle.shortcuts.anchoredDictation = HotkeyShortcut::create("ShiftRight");
  // The binding is AltRight with no modifiers, and its press gives no action even though the idle
  // state allows a session toggle.
  EXPECT_EQ(route(down("AltRight"), idle), (Routed{false, std::nullopt}));
  EXPECT_EQ(route(down("ShiftRight", {M::Ctrl}), idle),
            (Routed{false, HotkeyAction::StartAnchoredDictation}));
}

}  // namespace
