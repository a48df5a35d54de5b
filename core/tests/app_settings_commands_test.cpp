/*
 * Drives the core's settings, shortcut and recording commands on a temporary home and checks what
 * comes out at each side. A test calls a command or presses a key on the test desktop, then looks
 * at the commands the controller received, the settings events, the bindings handed to the desktop
 * and the preferences file parsed back from disk. Reading the events or the controller's commands
 * also removes them, so each check sees only what happened since the previous read. The desktop's
 * list of bindings, in contrast, keeps growing through a test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/app/core.h"
#include "core/earlier_data.h"
#include "core/settings/preferences.h"
#include "core/support/log.h"
#include "testing/controller_stand_in.h"
#include "testing/core_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin_core;
using shortcut::HotkeyShortcut;
using shortcut::KeyEvent;
using shortcut::KeyEventKind;
using shortcut::ShortcutKind;
using M = shortcut::ShortcutModifier;
using tavrin_testing::next_event;
using namespace std::chrono_literals;

// Lists the bindings in the order in which the core hands them to the desktop. The lists are
// compared element by element, so a changed order here fails the tests.
std::vector<HotkeyShortcut> seven(const shortcut::Shortcuts& s) {
  return {s.dictation,    s.anchoredDictation, s.dictationSession,       s.resumeLastSession,
          s.sessionPause, s.sessionSettings,   s.copyLatestTranscription};
}

// A file that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A core on a temporary home with the stand-in controller behind it.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parts = home.parts();
    // The controller has to be in the parts before the core is opened, since open takes them over.
    parts.controller = controller.factory();
    auto opened = app::Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    events.emplace(std::move(opened->events));
    // Throws away the events of starting up, so that later counts begin at zero.
    tavrin_testing::drain(*events);
  }

  fs::path preferences_file() const { return home.data_folder() / earlier_data::PREFERENCES_FILE_NAME; }
  // Reads the file anew on each call, so it shows what was really written and not what the core
  // holds in memory. The file must exist and parse, as the result is unwrapped unchecked.
  settings::Preferences on_disk() const { return *settings::parse_preferences(read(preferences_file())); }
  // Empties the queue and counts only the settings changes in it; other events are dropped. A
  // second call right after the first gives 0.
  size_t settings_events() {
    size_t n = 0;
    for (auto& event : tavrin_testing::drain(*events))
      n += std::holds_alternative<events::SettingsChanged>(event);
    return n;
  }
  // Makes every later write of the preferences fail.
  void break_preferences_writes() { fs::create_directories(settings::temporary_path(preferences_file())); }

  // The core is declared after the home and the controller it was opened with, so it lets go of
  // its pointer before they are destroyed.
  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  std::shared_ptr<app::Core> core;
  std::optional<events::EventReceiver> events;
};

TEST_F(SettingsCommandsTest, TheDesktopsKeysReachTheControllerAndTheBindingsAreConsumedAtStart) {
  EXPECT_TRUE(home.desktop().is_listening());
  // The outer list holds one entry for each time the bindings were handed over; starting up
  // accounts for exactly one.
  EXPECT_EQ(home.desktop().consumed_shortcuts(),
            (std::vector<std::vector<shortcut::HotkeyShortcut>>{seven(shortcut::Shortcuts::defaults())}));

  // Dictation is held, not toggled, with its default key: pressing starts an unanchored recording
  // and releasing stops it.
  ASSERT_TRUE(home.desktop().press({"ControlRight", {}, KeyEventKind::Down}));
  ASSERT_TRUE(home.desktop().press({"ControlRight", {}, KeyEventKind::Up}));
  EXPECT_EQ(controller.commands(2, 2s), (std::vector<std::string>{"Start { is_anchored: false }", "Stop"}));
}

TEST_F(SettingsCommandsTest, CommandLineTogglesAnAnchoredDictation) {
  core->handle_dictation_request(shortcut::DictationRequest::Toggle);
  EXPECT_EQ(controller.commands(1, 2s), (std::vector<std::string>{"Start { is_anchored: true }"}));
  // The controller reports the anchored recording; a second toggle stops it.
  core->update_state([](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Recording;
    s.is_anchored = true;
  });
  core->handle_dictation_request(shortcut::DictationRequest::Toggle);
  // A Start during a recording adds no command, so Stop is the only one read below.
  core->handle_dictation_request(shortcut::DictationRequest::Start);
  EXPECT_EQ(controller.commands(1, 2s), (std::vector<std::string>{"Stop"}));
}

TEST_F(SettingsCommandsTest, EscapeInAnotherApplicationDismissesThePendingPaste) {
  core->show_pending_paste("hello", "hello");
  core->show_recording_panel(true);
  // The app in front carries this process's own id, so this Escape is left to the app's windows
  // and the pending paste stays.
  home.desktop().set_frontmost_app(
      platform::FrontApp{"Tavrin", "app.tavrin.Tavrin", "", uint32_t(::getpid())});
  ASSERT_TRUE(home.desktop().press({"Escape", {}, KeyEventKind::Down}));
  EXPECT_EQ(core->app_state().pending_paste_text, "hello");
  EXPECT_TRUE(core->is_recording_panel_shown());

  home.desktop().set_frontmost_app(platform::FrontApp{"Editor", "org.example.Editor", "", 1});
  ASSERT_TRUE(home.desktop().press({"Escape", {}, KeyEventKind::Down}));
  EXPECT_EQ(core->app_state().pending_paste_text, std::nullopt);
  EXPECT_FALSE(core->is_recording_panel_shown());
  // Neither Escape reached the controller: one was left alone and the other was used up by
  // dismissing the paste.
  EXPECT_TRUE(controller.commands().empty());

  // With nothing left to paste, Escape cancels the dictation.
  core->show_recording_panel(false);
  ASSERT_TRUE(home.desktop().press({"Escape", {}, KeyEventKind::Down}));
  EXPECT_EQ(controller.commands(1, 2s), (std::vector<std::string>{"Cancel"}));
}

TEST_F(SettingsCommandsTest, ANewBindingIsSavedPublishedOnceConsumedAndRoutedAtTheNextKey) {
  HotkeyShortcut f9 = HotkeyShortcut::create("F9", {M::Ctrl});
  auto after = core->set_shortcut(ShortcutKind::Dictation, f9);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->shortcuts.dictation, f9);
  EXPECT_EQ(on_disk().settings.shortcuts.dictation, f9);
  EXPECT_EQ(settings_events(), 1u);
  // One entry from starting up and one from the new binding.
  ASSERT_EQ(home.desktop().consumed_shortcuts().size(), 2u);
  EXPECT_EQ(home.desktop().consumed_shortcuts().back(), seven(after->shortcuts));

  // The old key no longer starts anything. If it did, there would be a second Start beside the one
  // from Ctrl+F9.
  ASSERT_TRUE(home.desktop().press({"ControlRight", {}, KeyEventKind::Down}));
  ASSERT_TRUE(home.desktop().press({"F9", {M::Ctrl}, KeyEventKind::Down}));
  EXPECT_EQ(controller.commands(1, 2s), (std::vector<std::string>{"Start { is_anchored: false }"}));

  // The same binding again: accepted, nothing to publish.
  ASSERT_TRUE(core->set_shortcut(ShortcutKind::Dictation, f9));
  EXPECT_EQ(settings_events(), 0u);

  auto reset = core->reset_shortcuts_to_defaults();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->shortcuts, shortcut::Shortcuts::defaults());
  EXPECT_EQ(settings_events(), 1u);
  EXPECT_EQ(home.desktop().consumed_shortcuts().back(), seven(shortcut::Shortcuts::defaults()));
}

TEST_F(SettingsCommandsTest, ABindingAnotherKindHoldsLeavesTheSettingsAndStillRefreshes) {
  HotkeyShortcut session_binding = shortcut::Shortcuts::defaults().dictationSession;
  // A binding is refused only when a different kind holds it; setting a kind to the binding it
  // already has is allowed.
  EXPECT_FALSE(core->can_set_shortcut(ShortcutKind::SessionPause, session_binding));
  EXPECT_TRUE(core->can_set_shortcut(ShortcutKind::DictationSession, session_binding));
  // With the file gone, reading it back later proves that the refused change wrote it again.
  fs::remove(preferences_file());

  auto after = core->set_shortcut(ShortcutKind::SessionPause, session_binding);
  // The refusal is no error: the call succeeds and returns the settings unchanged, so a caller has
  // to compare them to notice.
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, core->get_settings());
  EXPECT_EQ(after->shortcuts, shortcut::Shortcuts::defaults());
  EXPECT_EQ(settings_events(), 0u);
  // The file is written all the same.
  EXPECT_EQ(on_disk().settings, *after);
  EXPECT_EQ(home.desktop().consumed_shortcuts().size(), 2u);
}

TEST_F(SettingsCommandsTest, RecordingANewShortcutTakesEveryBindingAwayUntilItEnds) {
  core->set_recording_shortcut(true);
  EXPECT_TRUE(core->app_state().is_recording_shortcut);
  // An empty list is handed over, so the desktop consumes no key and the one being recorded can
  // get through.
  EXPECT_EQ(home.desktop().consumed_shortcuts().back(), std::vector<HotkeyShortcut>{});
  ASSERT_TRUE(home.desktop().press({"ControlRight", {}, KeyEventKind::Down}));
  ASSERT_TRUE(home.desktop().press({"KeyD", {M::Alt}, KeyEventKind::Down}));

  core->set_recording_shortcut(false);
  EXPECT_EQ(home.desktop().consumed_shortcuts().back(), seven(shortcut::Shortcuts::defaults()));
  // Alt+D was pressed during the recording as well. Exactly one ToggleSession below shows that the
  // earlier press, and ControlRight, went nowhere.
  ASSERT_TRUE(home.desktop().press({"KeyD", {M::Alt}, KeyEventKind::Down}));
  EXPECT_EQ(controller.commands(1, 2s), (std::vector<std::string>{"ToggleSession"}));
}

TEST_F(SettingsCommandsTest, PatchesAreSavedAndPublishedOnlyWhenTheyChangeSomething) {
  fs::remove(preferences_file());
  // An empty patch still writes the file, but with nothing changed no event is published.
  auto same = core->update_settings({});
  ASSERT_TRUE(same);
  EXPECT_TRUE(fs::exists(preferences_file()));
  EXPECT_EQ(settings_events(), 0u);

  // Fields left out of the patch keep their current values.
  auto after = core->update_settings({.selectedLanguageCode = "de", .isTranscriptionsEnabled = false});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->selectedLanguageCode, "de");
  EXPECT_FALSE(after->isTranscriptionsEnabled);
  EXPECT_EQ(on_disk().settings, *after);
  auto published = next_event<events::SettingsChanged>(*events, 1s);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->settings, *after);
  // The event was taken out just above, so zero here means it was published exactly once.
  EXPECT_EQ(settings_events(), 0u);
}

TEST_F(SettingsCommandsTest, AFailedWriteGivesTheIoErrorAndPublishesNothing) {
  std::string before_file = read(preferences_file());
  size_t refreshes = home.desktop().consumed_shortcuts().size();
  // A directory now occupies the temporary path, so the write fails there, before the real
  // preferences file is touched.
  break_preferences_writes();

  auto patched = core->update_settings({.selectedLanguageCode = "fr"});
  ASSERT_FALSE(patched);
  EXPECT_NE(patched.error().message().find("preferences.json.tmp"), std::string::npos)
      << patched.error().message();
  auto bound = core->set_shortcut(ShortcutKind::Dictation, HotkeyShortcut::create("F9"));
  ASSERT_FALSE(bound);
  EXPECT_FALSE(core->reset_shortcuts_to_defaults());

  EXPECT_EQ(settings_events(), 0u);
  // Unlike a refused binding, a failed write does not hand the bindings over again.
  EXPECT_EQ(home.desktop().consumed_shortcuts().size(), refreshes);
  EXPECT_EQ(read(preferences_file()), before_file);
  // The settings in force are still the stored ones.
  EXPECT_EQ(core->get_settings().selectedLanguageCode, "en");
}

TEST_F(SettingsCommandsTest, TheSidebarLayoutIsStoredAndAFailedWriteIsLogged) {
  EXPECT_EQ(core->get_main_sidebar_layout(), (app::Core::SidebarLayout{224.0, false}));
  core->set_main_sidebar_layout(301.5, true);
  EXPECT_EQ(core->get_main_sidebar_layout(), (app::Core::SidebarLayout{301.5, true}));
  EXPECT_EQ(on_disk().mainSidebarWidth, 301.5);
  EXPECT_TRUE(on_disk().isMainSidebarCollapsed);
  // JSON has no form for NaN or infinity, so such a width is stored as the default 224. The first
  // round shows this best, as it replaces the stored 301.5.
  for (double width : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    core->set_main_sidebar_layout(width, false);
    EXPECT_EQ(on_disk().mainSidebarWidth, 224.0);
  }
  // The layout shares the preferences file but is not part of the settings, so changing it
  // publishes nothing.
  EXPECT_EQ(settings_events(), 0u);

  break_preferences_writes();
  // The setter returns no result, so the log is where its failure can be seen. The capture has to
  // be in place before the call.
  support::log::Capture capture;
  core->set_main_sidebar_layout(250, false);
  auto records = capture.records_for("tavrin_core::commands");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_TRUE(records[0].message.starts_with("could not save the sidebar layout: ")) << records[0].message;
}

}  // namespace

namespace {

// No recording or session is set up first: these controls pass their command on without checking
// the state.
TEST_F(SettingsCommandsTest, TheRecordingControlsEachSendTheirCommandInOrder) {
  core->toggle_recording_pause();
  core->cancel_recording();
  core->toggle_dictation_session();
  core->toggle_session_pause();
  core->pick_up_session("Session \"A\"");
  // Commands are compared as text, in which the quotes inside the session id appear escaped.
  EXPECT_EQ(controller.commands(5, 2s),
            (std::vector<std::string>{"TogglePause", "Cancel", "ToggleSession", "ToggleSessionPause",
                                      R"(PickUpSession { id: "Session \"A\"" })"}));
}

}  // namespace
