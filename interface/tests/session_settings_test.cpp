// The session settings view on a real core: typing renames the running
// session, the picker chooses the microphone and the switch turns Return
// after each transcription on and off, all through the core; failed writes
// are logged and the controls keep the value in force. Enter or Escape
// closes the window. Gallery pictures, light and dark.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>

#include "core/db/database.h"
#include "core/settings/atomic_file.h"
#include "core/support/log.h"
#include "interface/features/sessions/settings_window.h"
#include "interface/features/sessions/settings_window/microphone_picker.h"
#include "interface/ui/menu_list.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/sqlite_cli.h"
#include "testing/threads.h"

namespace tavrin::features::sessions::settings_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::App;
using framework::Window;
using tavrin_core::models::AudioDevice;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::SessionRecordingState;
using tavrin_core::support::log::Capture;

// The default device stands second, so falling back to the default ("Built-in") and falling back
// to the first entry ("Desk USB") give different names.
const std::vector<AudioDevice> kMicrophones = {{"USB-1", "Desk USB", false}, {"BUILTIN", "Built-in", true}};

// Runs the view against a real core that already has a session under way. Tests act through
// simulated keys and clicks, then compare three places: the core, the interface's state and the
// database.
class SessionSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app->set_global(theme::Theme::for_appearance(false));
    ui::text_input::bind_keys(*h.app);
    ui::menu_list::bind_keys(*h.app);
    auto opened = home.open();
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    state::Hooks hooks;
    // Fixed device lists stand in for the machine's own, so the menu entries and labels don't
    // depend on the audio hardware present.
    hooks.list_microphones = []() -> boost::asio::awaitable<state::DeviceList> { co_return kMicrophones; };
    hooks.list_audio_outputs = []() -> boost::asio::awaitable<state::DeviceList> {
      co_return std::vector<AudioDevice>{};
    };
    state = state::AppState::create(*h.app, core, std::move(opened->events), gate, std::move(hooks));
    // A session is running.
    session_id = tavrin_core::models::new_id();
    const auto started = tavrin_core::support::now_utc();
    // The running session has to be set up in three places: the database row that renames change,
    // the core's active session, and the snapshot the interface reads. The row has no end, and its
    // title matches the snapshot's so that the tests start from one name.
    ASSERT_TRUE(core->database().insert_session_if_needed(session_id, "Morning notes", started, started,
                                                          std::nullopt));
    core->set_active_session(tavrin_core::app::ActiveSession{session_id, started});
    core->update_state([](AppStateSnapshot& s) {
      s.is_session = true;
      s.session_title = "Morning notes";
      s.session_recording_state = SessionRecordingState::Listening;
    });
    // The device list and the snapshot arrive asynchronously. Tests open the view straight after
    // this and count on both being there.
    settle([&] { return !s().microphones.empty() && s().snapshot.is_session; });
  }
  void TearDown() override {
    // Loading has to finish first, so that no load is still under way when the gate closes.
    settle([&] { return !s().loading(); });
    gate->close();
  }

  // Runs the app's pending work until the predicate holds, for up to 5 seconds; without a
  // predicate one pass is enough. The draw at the end matters: bounds() looks elements up in the
  // window, so it needs a layout that reflects the latest state.
  void settle(const std::function<bool()>& done = [] { return true; }) {
    tavrin_testing::eventually(
        [&] {
          h.app->run_until_idle();
          return done();
        },
        5s);
    h.app->run_until_idle();
    for (auto* win : h.app->windows()) win->draw();
  }
  const state::AppState& s() { return state.read(*h.app); }

  // Opening a window needs a root builder, while creating the view needs the window. The shared
  // slot breaks that circle: the builder returns an empty div until the slot is filled, and the
  // settle() afterwards draws the real view.
  Window& open_view() {
    auto slot = std::make_shared<framework::Entity<SessionSettingsView>>();
    w = &h.open({360, 256}, [slot](Window&, App&) -> framework::AnyElement {
      if (!*slot) return framework::div();
      return framework::view(*slot);
    });
    *slot = SessionSettingsView::create(state, *w, *h.app);
    view = *slot;
    settle();
    return *w;
  }
  // Reads the row itself rather than the snapshot, so it shows what was really stored. Both
  // dereferences rely on the row inserted in SetUp still existing.
  std::string title_in_database() { return (*core->database().find_session(session_id))->title; }
  std::string field() { return view.read(*h.app).name_input.read(*h.app).text(); }
  // The key may close the window. settle() still works then, because it draws the windows the app
  // lists and doesn't touch w.
  void key(const char* k) {
    w->dispatch_key_down({*framework::Keystroke::parse(k), false});
    settle();
  }
  // Sends one key event per byte, so the text must be ASCII; a multi-byte character would be split
  // into broken pieces.
  void type(std::string_view text) {
    for (char ch : text)
      w->dispatch_key_down({framework::Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
    settle();
  }
  // The element must be in the window's last drawn frame, since neither lookup is checked before
  // it is dereferenced.
  framework::Bounds bounds(const framework::ElementId& id) { return *w->bounds_of(*w->global_id_for(id)); }
  // Presses the middle of the element: with its left edge at 10 and a width of 100, x is 60.
  // Moving the clock on by 500 ms lets timers started by the click fire before the test looks at
  // the result.
  void click(const framework::ElementId& id) {
    auto b = bounds(id);
    framework::Point p{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    w->dispatch_mouse_move({p, std::nullopt, {}});
    w->dispatch_mouse_down({framework::MouseButton::Left, p, {}, 1});
    w->dispatch_mouse_up({framework::MouseButton::Left, p, {}, 1});
    settle();
    h.app->advance_clock(500ms);
    settle();
  }
  // Puts a directory where the settings writer wants its temporary file. A directory can't be
  // opened for writing as a file, so later saves of the preferences fail while the values already
  // loaded stay readable.
  void break_preferences_writes() {
    fs::create_directories(tavrin_core::settings::temporary_path(home.data_folder() / "preferences.json"));
  }
  // Works the label out from the interface's state with the picker's own naming function; it
  // doesn't read the drawn text.
  std::string picker_label() {
    return microphone_picker::current_microphone_name(s().microphones, s().settings.selectedMicrophoneId);
  }

  // The order of the members matters: the gate's initializer uses h.app, so h must come before it.
  // Destruction runs in reverse, so the view and the state go before the core, its home and the
  // app.
  tavrin::testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  framework::Entity<state::AppState> state;
  framework::Entity<SessionSettingsView> view;
  Window* w = nullptr;
  std::string session_id;
};

TEST(SessionSettingsRules, TheStatusLineNamesTheSessionsPhase) {
  struct Case {
    SessionRecordingState phase;
    std::uint32_t processing;
    const char* text;
  };
  for (const Case& c : {Case{SessionRecordingState::Inactive, 0, "Session"},
                        Case{SessionRecordingState::Listening, 0, "Listening"},
                        Case{SessionRecordingState::Listening, 2, "Processing"},
                        Case{SessionRecordingState::Speaking, 1, "Speaking"},
                        Case{SessionRecordingState::PausedListening, 0, "Paused"},
                        Case{SessionRecordingState::PausedSpeaking, 0, "Paused with transcription"}}) {
    AppStateSnapshot snapshot;
    snapshot.session_recording_state = c.phase;
    snapshot.pending_utterance_saves = c.processing;
    EXPECT_EQ(status_line(snapshot), c.text);
  }
}

TEST(SessionSettingsRules, ThePickerNamesTheSelectedThenTheDefaultThenTheFirstMicrophone) {
  using microphone_picker::current_microphone_name;
  EXPECT_EQ(current_microphone_name(kMicrophones, "USB-1"), "Desk USB");
  // No longer connected: the default one.
  EXPECT_EQ(current_microphone_name(kMicrophones, "GONE"), "Built-in");
  EXPECT_EQ(current_microphone_name(kMicrophones, std::nullopt), "Built-in");
  EXPECT_EQ(current_microphone_name({{"A", "First", false}, {"B", "Second", false}}, std::nullopt), "First");
  // With no devices at all a fixed label is used, even though an id is selected.
  EXPECT_EQ(current_microphone_name({}, "USB-1"), "System Default");
}

TEST_F(SessionSettings, TypingRenamesTheRunningSessionWithEveryKeystroke) {
  open_view();
  EXPECT_EQ(bounds("session-settings").size, (framework::Size{360, 256}));
  EXPECT_EQ(field(), "Morning notes");
  // The name field has the focus: typing renames at once.
  type("!");
  // The "!" lands after the old title, so the field opens with its caret at the end and the text
  // not selected.
  EXPECT_EQ(core->get_app_state().session_title, "Morning notes!");
  EXPECT_EQ(title_in_database(), "Morning notes!");
  // Cleared: the core keeps its default title, the field stays empty.
  key("ctrl-a");
  key("backspace");
  EXPECT_EQ(field(), "");
  EXPECT_EQ(core->get_app_state().session_title, "");
  // The session starts at the current time in SetUp, so the test only rules out an empty title and
  // the old one instead of naming an exact default.
  EXPECT_NE(title_in_database(), "");
  EXPECT_NE(title_in_database(), "Morning notes!");
  // A later snapshot title does not replace what the field shows.
  core->update_state([](AppStateSnapshot& snap) { snap.session_title = "From elsewhere"; });
  // Without this wait the field could pass the check simply because the new title had not reached
  // the interface yet.
  settle([&] { return s().snapshot.session_title == "From elsewhere"; });
  EXPECT_EQ(field(), "");

  // A rename the database refuses is logged by the core; the field keeps the text.
  ASSERT_TRUE(tavrin_testing::sqlite3_cli(home.data_folder() / tavrin_core::db::DATABASE_FILE_NAME,
                                          "CREATE TRIGGER no_rename BEFORE UPDATE ON sessions BEGIN SELECT "
                                          "RAISE(ABORT, 'disk is full'); END;"));
  // The trigger aborts updates only, so the title can still be read and compared.
  const std::string before = title_in_database();
  Capture capture;
  type("Retro");
  EXPECT_EQ(field(), "Retro");
  EXPECT_EQ(title_in_database(), before);
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin_core::commands",
                               "could not rename the recording session: disk is full"));
}

TEST_F(SessionSettings, ThePickerChoosesTheMicrophoneThroughTheCore) {
  open_view();
  // Nothing has been selected yet, so the label and the checked menu entry both fall to the
  // default device.
  EXPECT_EQ(picker_label(), "Built-in");
  click("session-microphone");
  auto menu = ui::menu_list::open_menu(*h.app);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->entries.size(), 2u);
  EXPECT_EQ(menu->entries[0].label, "Desk USB");
  EXPECT_FALSE(menu->entries[0].checked);
  EXPECT_TRUE(menu->entries[1].checked);
  // Below the picker as far as the window lets it, and inside the window.
  const auto picker = bounds("session-microphone"), list = bounds("menu");
  EXPECT_GT(list.origin.y, picker.origin.y);
  EXPECT_LE(list.origin.y + list.size.height, 256);
  EXPECT_GE(list.origin.x, 0);
  // Menu entries follow the order of kMicrophones, so index 0 is "USB-1" and index 1 is "BUILTIN".
  click(framework::ElementId("menu-item", 0));
  settle([&] { return s().settings.selectedMicrophoneId == "USB-1"; });
  EXPECT_EQ(core->get_settings().selectedMicrophoneId, "USB-1");
  EXPECT_EQ(picker_label(), "Desk USB");
  EXPECT_FALSE(ui::menu_list::open_menu(*h.app));

  // A choice that cannot be saved is logged; the picker shows what is in force.
  break_preferences_writes();
  // Capturing starts after the successful choice, so the single record counted below belongs to
  // the failed one.
  Capture capture;
  click("session-microphone");
  click(framework::ElementId("menu-item", 1));
  EXPECT_EQ(capture.records_for("tavrin::features::sessions::settings_window").size(), 1u);
  EXPECT_TRUE(capture.records_for("tavrin::features::sessions::settings_window")
                  .front()
                  .message.starts_with("could not choose the microphone: "));
  // The refused choice was "BUILTIN"; the selection made earlier is still in force.
  EXPECT_EQ(s().settings.selectedMicrophoneId, "USB-1");
  EXPECT_EQ(picker_label(), "Desk USB");
}

TEST_F(SessionSettings, TheSwitchTurnsReturnAfterEachTranscriptionOnAndOff) {
  open_view();
  ASSERT_FALSE(s().settings.shouldSubmitAfterTranscription);
  click("session-submits");
  // The first change must reach the interface's state before the next click, which is meant to
  // turn the setting back off.
  settle([&] { return s().settings.shouldSubmitAfterTranscription; });
  EXPECT_TRUE(core->get_settings().shouldSubmitAfterTranscription);
  click("session-submits");
  settle([&] { return !s().settings.shouldSubmitAfterTranscription; });
  EXPECT_FALSE(core->get_settings().shouldSubmitAfterTranscription);

  break_preferences_writes();
  Capture capture;
  click("session-submits");
  ASSERT_EQ(capture.records_for("tavrin::features::sessions::settings_window").size(), 1u);
  EXPECT_TRUE(capture.records_for("tavrin::features::sessions::settings_window")
                  .front()
                  .message.starts_with("could not save Press Return: "));
  // The setting was off before the failed click, so a value of true here would mean that an
  // unsaved change had been shown.
  EXPECT_FALSE(s().settings.shouldSubmitAfterTranscription);
}

TEST_F(SessionSettings, EnterOrEscapeClosesTheWindow) {
  for (const char* k : {"enter", "escape", "shift-escape", "ctrl-escape"}) {
    open_view();
    // The id is taken while the window is open, because w must not be used once the key has closed
    // it. Looking up a closed window's id gives null.
    const auto id = w->id();
    key(k);
    EXPECT_EQ(h.app->window(id), nullptr) << k;
  }
  // Escape anywhere in the view, with the name field not focused.
  open_view();
  const auto id = w->id();
  w->blur();
  key("alt-escape");
  EXPECT_EQ(h.app->window(id), nullptr);
}

TEST_F(SessionSettings, GalleryLightAndDark) {
  // The builder serves several windows and may run again for the same one, so each window's view
  // is created once and then found by the window's id.
  std::map<framework::WindowId, framework::Entity<SessionSettingsView>> views;
  auto root = [&](Window& win, App& app) -> framework::AnyElement {
    auto& v = views[win.id()];
    if (!v) v = SessionSettingsView::create(state, win, app);
    return framework::view(v);
  };
  auto files = h.gallery("session-settings", {360, 256}, root);
  EXPECT_EQ(files.size(), 4u);
  for (bool dark : {false, true}) {
    // The theme is set before the window opens, so its first drawing already has the right
    // colours.
    h.app->set_global(theme::Theme::for_appearance(dark));
    Window& win = h.open({360, 256}, root);
    win.draw();
    const QImage image = h.image(win);
    // Samples the background near the corner. QColor::rgb() sets the top byte to ff, so the mask
    // turns 0xffECECEC into 0xECECEC before the comparison.
    EXPECT_EQ(image.pixelColor(3, 3).rgb() & 0xffffff, dark ? 0x323232u : 0xECECECu) << dark;
    h.app->close_window(win);
    h.app->run_until_idle();
  }
}

}  // namespace
}  // namespace tavrin::features::sessions::settings_window
