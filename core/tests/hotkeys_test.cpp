/*
 * Drives the hotkey routing with made-up key events and compares, in order, the texts of what
 * reached the core. Events enter through a scripted desktop's press once listen has run, or
 * straight through handle_key_event with a held flag the test owns; the action and request tables
 * are checked by calling perform and handle_request directly. RecordingTarget adds a text for a
 * call and received() empties the list, so an expectation covers only what happened since the
 * previous one. Consumed shortcuts are read back from the scripted desktop, and log lines from a
 * Capture created before the events.
 */
#include "core/hotkeys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "core/support/log.h"
#include "testing/scripted_desktop.h"

namespace {

using namespace tavrin_core;
using shortcut::HotkeyAction;
using shortcut::KeyEvent;
using shortcut::KeyEventKind;
using M = shortcut::ShortcutModifier;
using state::RecordingPhase;
namespace command = dictation::command;

KeyEvent down(std::string key, shortcut::ModifierSet modifiers = {}) {
  return {std::move(key), modifiers, KeyEventKind::Down};
}
// A release carries an empty modifier set, which is logged as {}.
KeyEvent up(std::string key) { return {std::move(key), {}, KeyEventKind::Up}; }

// A core stand-in: state and preferences a test sets, a scripted desktop,
// and a record of every command and core operation that reached it.
class RecordingTarget final : public hotkeys::Target {
 public:
  // Members are initialised in the order they are declared, so script must stay declared above
  // desktop_: the second initialiser calls through the first.
  RecordingTarget() : script(tavrin_testing::ScriptedDesktop::create()), desktop_(script->desktop()) {}

  // Returns a copy made while the lock is held. The tests write the field directly, without the
  // lock, so they do it before they feed the events that read it.
  state::AppStateSnapshot app_state() override {
    return locked([&] { return snapshot; });
  }
  settings::Preferences preferences() override {
    return locked([&] { return stored; });
  }
  platform::Desktop& desktop() override { return *desktop_; }
  // Commands are recorded in their text form, such as "Start { is_anchored: false }", while the
  // other operations are recorded under their method name. The expected lists mix both.
  void command(dictation::Command c) override { note(dictation::text_form(c)); }
  bool is_recording_panel_shown() override {
    return locked([&] { return panel_shown; });
  }
  // A closed menu gives false and leaves no record. The flag is read in one locked call and the
  // note taken in a second, because note locks the same mutex. menu_open stays as the test set it,
  // even after a close.
  bool close_recording_panel_menu() override {
    if (!locked([&] { return menu_open; })) return false;
    note("close_recording_panel_menu");
    return true;
  }
  void dismiss_recording_error() override { note("dismiss_recording_error"); }
  void cancel_recording() override { note("cancel_recording"); }
  void dismiss_pending_paste() override { note("dismiss_pending_paste"); }
  void show_dictation_session_settings() override { note("show_dictation_session_settings"); }
  std::expected<void, CommandError> copy_latest_transcription() override {
    // Noted before the failure is looked at, so a copy that fails still shows up in received().
    note("copy_latest_transcription");
    if (copy_failure) return std::unexpected(CommandError(*copy_failure));
    return {};
  }

  // Takes the calls and leaves an empty list in one locked step, so a call noted meanwhile lands
  // in this answer or in the next one.
  std::vector<std::string> received() {
    return locked([&] { return std::exchange(calls, {}); });
  }

  std::shared_ptr<tavrin_testing::ScriptedDesktop> script;
  state::AppStateSnapshot snapshot;
  settings::Preferences stored;
  bool panel_shown = false;
  bool menu_open = false;
  // Unset, copying succeeds; set, its text becomes the error that copy_latest_transcription
  // returns.
  std::optional<std::string> copy_failure;

 private:
  // The result is built before the guard is destroyed, and the lambdas here return by value, so
  // the caller holds a copy and no reference to guarded data. f must not call locked or note,
  // since a std::mutex cannot be locked twice by one thread.
  template <class F>
  std::invoke_result_t<F&> locked(F f) {
    std::lock_guard guard(mutex_);
    return f();
  }
  void note(std::string call) {
    locked([&] { calls.push_back(std::move(call)); });
  }
  std::mutex mutex_;
  std::vector<std::string> calls;
  std::unique_ptr<platform::Desktop> desktop_;
};

// The order counts: expectations compare whole vectors, so it has to match the order in which the
// listener hands the shortcuts to the desktop.
std::vector<shortcut::HotkeyShortcut> seven(const shortcut::Shortcuts& s) {
  return {s.dictation,    s.anchoredDictation, s.dictationSession,       s.resumeLastSession,
          s.sessionPause, s.sessionSettings,   s.copyLatestTranscription};
}

TEST(HotkeyListenerTest, HoldingTheDictationKeyStartsAndReleasingStops) {
  auto target = std::make_shared<RecordingTarget>();
  support::log::Capture capture(spdlog::level::info);
  hotkeys::listen(target);
  ASSERT_TRUE(target->script->is_listening());
  // Listening hands over exactly one list, and it holds the defaults because the test left the
  // stored preferences untouched.
  EXPECT_EQ(target->script->consumed_shortcuts(),
            (std::vector<std::vector<shortcut::HotkeyShortcut>>{seven(shortcut::Shortcuts::defaults())}));

  // The result of press is not the callback's answer: handle_key_event answers false for this key,
  // as the next test shows, yet press returns true.
  ASSERT_TRUE(target->script->press(down("ControlRight")));
  // A desktop that reports key repeat.
  ASSERT_TRUE(target->script->press(down("ControlRight")));
  // Two presses give one Start. The first sets the held flag, and while it is set another press of
  // the key leads to no action.
  EXPECT_EQ(target->received(), (std::vector<std::string>{"Start { is_anchored: false }"}));
  ASSERT_TRUE(target->script->press(up("ControlRight")));
  EXPECT_EQ(target->received(), (std::vector<std::string>{"Stop"}));
  // The flag was cleared: the next press starts again.
  ASSERT_TRUE(target->script->press(down("ControlRight")));
  EXPECT_EQ(target->received(), (std::vector<std::string>{"Start { is_anchored: false }"}));

  // The repeated press is logged with None because ControlRight is a modifier key; a plain key
  // without an action leaves no line.
  EXPECT_TRUE(capture.contains(spdlog::level::info, "tavrin_core::hotkeys",
                               "hotkey Down ControlRight with {}: Some(StartDictation)"));
  EXPECT_TRUE(capture.contains(spdlog::level::info, "tavrin_core::hotkeys",
                               "hotkey Down ControlRight with {}: None"));
  EXPECT_TRUE(capture.contains(spdlog::level::info, "tavrin_core::hotkeys",
                               "hotkey Up ControlRight with {}: Some(StopDictation)"));
}

TEST(HotkeyListenerTest, TheCallbackAnswersAndLogsPerEvent) {
  RecordingTarget target;
  std::atomic<bool> held{false};
  support::log::Capture capture(spdlog::level::info);

  // The answer does not tell whether an action ran. ControlRight starts and stops a dictation and
  // still gets false; of the four events here only alt+KeyD gets true, and alt+KeyQ, bound to
  // nothing, gets false.
  EXPECT_FALSE(hotkeys::handle_key_event(target, held, down("ControlRight")));
  EXPECT_TRUE(held.load());
  EXPECT_FALSE(hotkeys::handle_key_event(target, held, up("ControlRight")));
  EXPECT_FALSE(held.load());
  EXPECT_TRUE(hotkeys::handle_key_event(target, held, down("KeyD", {M::Alt})));
  EXPECT_FALSE(hotkeys::handle_key_event(target, held, down("KeyQ", {M::Alt})));
  EXPECT_EQ(target.received(),
            (std::vector<std::string>{"Start { is_anchored: false }", "Stop", "ToggleSession"}));

  EXPECT_TRUE(capture.contains(spdlog::level::info, "tavrin_core::hotkeys",
                               "hotkey Down KeyD with {Alt}: Some(ToggleDictationSession)"));
  // No action and no modifier key: no line.
  for (const auto& record : capture.records_for("tavrin_core::hotkeys")) {
    EXPECT_EQ(record.message.find("KeyQ"), std::string::npos) << record.message;
  }
  // The names come out in a fixed order, whatever order the set was written in: Shift, Ctrl, Fn
  // prints as Ctrl, Shift, Fn.
  EXPECT_EQ(hotkeys::modifier_log_text({M::Shift, M::Ctrl, M::Fn}), "{Ctrl, Shift, Fn}");
}

TEST(HotkeyListenerTest, EachActionReachesItsCommandOrOperation) {
  struct Case {
    HotkeyAction action;
    const char* received;
  } cases[] = {
      {HotkeyAction::StartDictation, "Start { is_anchored: false }"},
      {HotkeyAction::StartAnchoredDictation, "Start { is_anchored: true }"},
      {HotkeyAction::StopDictation, "Stop"},
      {HotkeyAction::TogglePause, "TogglePause"},
      {HotkeyAction::ShowDictationSessionSettings, "show_dictation_session_settings"},
      {HotkeyAction::ToggleDictationSession, "ToggleSession"},
      {HotkeyAction::PickUpLatestSession, "PickUpLatestSession"},
      {HotkeyAction::CopyLatestTranscription, "copy_latest_transcription"},
  };
  RecordingTarget target;
  for (const Case& c : cases) {
    // perform takes the action as given, with no key matching and no held flag, so StopDictation
    // sends Stop although nothing was started.
    hotkeys::perform(target, c.action);
    EXPECT_EQ(target.received(), (std::vector<std::string>{c.received})) << shortcut::name(c.action);
  }

  support::log::Capture capture(spdlog::level::warn);
  target.copy_failure = "No transcription to copy.";
  // The error does not travel further than the log: its text ends up in one warning, after a fixed
  // prefix.
  hotkeys::perform(target, HotkeyAction::CopyLatestTranscription);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::hotkeys",
                               "could not copy the latest transcription: No transcription to copy."));
}

// The table fixes what Escape does. An open menu is closed first and shields the recording or
// error behind it. A session prevents cancelling a recording but not dismissing an error. A hidden
// panel, or this application in front, means nothing happens.
TEST(HotkeyListenerTest, EscapeDismissesWhatThePanelShowsForAnotherApplication) {
  platform::FrontApp other{"Editor", "org.example.Editor", "/usr/bin/editor", 1};
  // own carries the id of the running test process. no_pid has none, and its row expects the same
  // treatment as another application.
  platform::FrontApp own{"Tavrin", "app.tavrin.Tavrin", "", static_cast<uint32_t>(::getpid())};
  platform::FrontApp no_pid{"Window", "", "", std::nullopt};
  struct Case {
    const char* what;
    bool panel_shown;
    std::optional<platform::FrontApp> front;
    RecordingPhase phase;
    bool session;
    std::optional<std::string> pending_paste;
    std::vector<std::string> expected;
    // Last and with a default, so that rows without a menu can leave it out.
    bool menu_open = false;
  } cases[] = {
      {"error shown",
       true,
       other,
       RecordingPhase::error("No microphone."),
       false,
       std::nullopt,
       {"dismiss_recording_error"}},
      {"pending paste", true, other, RecordingPhase::Idle, false, "hello", {"dismiss_pending_paste"}},
      {"recording without a pending paste",
       true,
       other,
       RecordingPhase::Recording,
       false,
       std::nullopt,
       {"cancel_recording"}},
      {"in a session", true, other, RecordingPhase::Recording, true, std::nullopt, {}},
      {"error in a session",
       true,
       other,
       RecordingPhase::error("x"),
       true,
       std::nullopt,
       {"dismiss_recording_error"}},
      {"this application in front", true, own, RecordingPhase::error("x"), false, std::nullopt, {}},
      {"nothing in front",
       true,
       std::nullopt,
       RecordingPhase::Idle,
       false,
       "hello",
       {"dismiss_pending_paste"}},
      {"a window without a process id",
       true,
       no_pid,
       RecordingPhase::Recording,
       false,
       std::nullopt,
       {"cancel_recording"}},
      {"panel hidden", false, other, RecordingPhase::error("x"), false, std::nullopt, {}},
      {"a menu open while recording",
       true,
       other,
       RecordingPhase::Recording,
       false,
       std::nullopt,
       {"close_recording_panel_menu"},
       true},
      {"a menu open over an error",
       true,
       std::nullopt,
       RecordingPhase::error("x"),
       false,
       std::nullopt,
       {"close_recording_panel_menu"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new target for each row, so no state or recorded call carries over.
    RecordingTarget target;
    target.panel_shown = c.panel_shown;
    target.menu_open = c.menu_open;
    target.script->set_frontmost_app(c.front);
    target.snapshot.recording_phase = c.phase;
    target.snapshot.is_session = c.session;
    target.snapshot.pending_paste_text = c.pending_paste;
    std::atomic<bool> held{false};
    // Escape is answered with false even in the rows where it dismissed something, and its release
    // adds no further call.
    EXPECT_FALSE(hotkeys::handle_key_event(target, held, down("Escape")));
    EXPECT_FALSE(hotkeys::handle_key_event(target, held, up("Escape")));
    EXPECT_EQ(target.received(), c.expected);
  }
}

TEST(HotkeyListenerTest, CommandLineRequestsFollowTheirTable) {
  using Request = shortcut::DictationRequest;
  struct State {
    RecordingPhase phase;
    bool session = false;
    bool anchored = false;
  };
  // The fields are phase, session, anchored. A held dictation is therefore Recording with both
  // flags false, and the last two states differ from it in one flag each.
  State idle{RecordingPhase::Idle}, error{RecordingPhase::error("x")}, processing{RecordingPhase::Processing},
      held{RecordingPhase::Recording}, anchored{RecordingPhase::Recording, false, true},
      session{RecordingPhase::Recording, true};
  // Start works only from idle or after an error. Stop ends a held or an anchored dictation but
  // leaves a session alone. Toggle starts an anchored dictation and ends only an anchored one:
  // with a key held it does nothing, so that dictation still ends by its release.
  struct Case {
    const char* what;
    State state;
    Request request;
    std::vector<std::string> expected;
  } cases[] = {
      {"start when idle", idle, Request::Start, {"Start { is_anchored: false }"}},
      {"start after an error", error, Request::Start, {"Start { is_anchored: false }"}},
      {"start while processing", processing, Request::Start, {}},
      {"start while recording", held, Request::Start, {}},
      {"start in a session", session, Request::Start, {}},
      {"stop when idle", idle, Request::Stop, {}},
      {"stop a held dictation", held, Request::Stop, {"Stop"}},
      {"stop an anchored dictation", anchored, Request::Stop, {"Stop"}},
      {"stop in a session", session, Request::Stop, {}},
      {"toggle when idle", idle, Request::Toggle, {"Start { is_anchored: true }"}},
      {"toggle after an error", error, Request::Toggle, {"Start { is_anchored: true }"}},
      {"toggle an anchored dictation", anchored, Request::Toggle, {"Stop"}},
      {"toggle a held dictation", held, Request::Toggle, {}},
      {"toggle while processing", processing, Request::Toggle, {}},
      {"toggle in a session", session, Request::Toggle, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTarget target;
    target.snapshot.recording_phase = c.state.phase;
    target.snapshot.is_session = c.state.session;
    target.snapshot.is_anchored = c.state.anchored;
    hotkeys::handle_request(target, c.request);
    EXPECT_EQ(target.received(), c.expected);
  }
}

TEST(HotkeyListenerTest, ConsumedShortcutsFollowTheSettingsAndTheCapture) {
  RecordingTarget target;
  target.stored.settings.shortcuts.sessionPause = shortcut::HotkeyShortcut::create("F9");
  hotkeys::refresh_consumed_shortcuts(target);
  target.snapshot.is_recording_shortcut = true;
  hotkeys::refresh_consumed_shortcuts(target);
  // The script keeps every list it was handed, not just the latest: first the seven with F9 as
  // sessionPause, then the empty one that lets go of all shortcuts during capture.
  EXPECT_EQ(target.script->consumed_shortcuts(), (std::vector<std::vector<shortcut::HotkeyShortcut>>{
                                                     seven(target.stored.settings.shortcuts), {}}));

  // Nothing is routed while a shortcut is being captured.
  std::atomic<bool> held{false};
  EXPECT_FALSE(hotkeys::handle_key_event(target, held, down("ControlRight")));
  EXPECT_FALSE(hotkeys::handle_key_event(target, held, down("KeyD", {M::Alt})));
  // The flag stays clear as well, so the ignored press does not leave the key marked as held after
  // the capture.
  EXPECT_FALSE(held.load());
  EXPECT_TRUE(target.received().empty());
}

TEST(HotkeyListenerTest, ADesktopThatCannotListenIsLoggedOnce) {
  auto target = std::make_shared<RecordingTarget>();
  target->script->fail_listening("Synthesized input is not available on this Wayland desktop yet.");
  support::log::Capture capture;
  hotkeys::listen(target);
  // Comparing the whole list of records proves that there is exactly one. The text given to
  // fail_listening is appended to the fixed prefix unchanged.
  EXPECT_EQ(
      capture.records_for("tavrin_core::hotkeys"),
      (std::vector<support::log::Record>{
          {spdlog::level::err, "tavrin_core::hotkeys",
           "global shortcuts are unavailable: Synthesized input is not available on this Wayland desktop "
           "yet."}}));
  // After the failure no shortcut list is handed to the desktop, and a press finds no listener.
  EXPECT_TRUE(target->script->consumed_shortcuts().empty());
  EXPECT_FALSE(target->script->press(down("ControlRight")));
}

}  // namespace
