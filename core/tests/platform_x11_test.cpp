/*
 * Tests the X11 layer against X servers started for each test: global hotkeys, synthetic
 * keystrokes and questions about the active window. Key input enters through the display helper,
 * reaches the listener on its own thread and ends in a Recorder, where the test waits for a number
 * of events. Keystrokes go the other way, from the layer through the server into a test window
 * that records what it received. Grabs are checked from outside by another client's attempt to
 * take the same key. Much of this is asynchronous, so the tests wait for a state with a deadline
 * and do not assume that it is already reached.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/linux.h"
#include "core/platform/x11.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"
#include "testing/xdg_tree.h"

namespace tavrin_core::platform::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shortcut::HotkeyShortcut;
using shortcut::KeyEvent;
using shortcut::KeyEventKind;
using shortcut::ShortcutModifier;
using support::log::Capture;
using tavrin_testing::ScopedEnv;
using tavrin_testing::X11Display;
using tavrin_testing::X11TestWindow;
using tavrin_testing::XdgTree;
using KeyRecord = X11TestWindow::KeyRecord;

constexpr auto Down = KeyEventKind::Down;
constexpr auto Up = KeyEventKind::Up;
// Keycodes of Xvfb's default map.
constexpr uint8_t kAltL = 64, kControlL = 37, kControlR = 105, kShiftL = 50, kKeyD = 40, kKeyV = 55,
                  kReturn = 36;

// The table maps Linux input codes, not X keycodes. An X keycode is the Linux code plus 8: KeyD is
// 32 here and 40 in the constants above, ControlRight 97 and 105.
TEST(KeyTableTest, MapsLinuxCodesToKeyNames) {
  const auto table = key_table();
  ASSERT_EQ(table.size(), 117u);
  std::set<std::string_view> names;
  for (const KeyRow& row : table) names.insert(row.key);
  // The set drops duplicates, so equal sizes prove that each name occurs once. Otherwise
  // code_for_key could answer for only one of two rows.
  EXPECT_EQ(names.size(), table.size());
  EXPECT_EQ(table.front().key, "Escape");
  EXPECT_EQ(table.back().key, "F24");
  EXPECT_EQ(code_for_key("KeyD"), 32);
  EXPECT_EQ(code_for_key("ControlRight"), 97);
  EXPECT_EQ(code_for_key("IntlBackslash"), 86);
  EXPECT_EQ(code_for_key("Fn"), std::nullopt);
  EXPECT_EQ(key_for_code(125), "MetaLeft");
  // Code 84 lies inside the range of the table but has no row, so a lookup must not assume that
  // codes are contiguous.
  EXPECT_EQ(key_for_code(84), std::nullopt);
}

TEST(DecodeRawKeyTest, ReportsTableKeysWithoutRepeats) {
  struct Case {
    bool press;
    uint32_t keycode;
    uint32_t flags;
    std::optional<RawKey> expected;
  };
  // Bit 16 of the flags marks an auto-repeat in XInput2, and such a press is dropped. Keycode 7 is
  // below the offset of 8 and must not wrap around when 8 is subtracted. 0x10000 + 9 would turn
  // into Escape if it were cut to 16 bits, so it has to be refused at full width.
  const std::vector<Case> cases = {
      {true, kControlR, 0, RawKey{"ControlRight", Down}},
      {false, kKeyD, 0, RawKey{"KeyD", Up}},
      {true, kKeyD, uint32_t{1} << 16, std::nullopt},
      {true, 7, 0, std::nullopt},
      {true, 84 + 8, 0, std::nullopt},
      {true, 9, 0, RawKey{"Escape", Down}},
      {true, 0x10000 + 9, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_raw_key(c.press, c.keycode, c.flags), c.expected) << c.keycode;
}

TEST(GrabKeyTest, ModifierKeysFnAndUnknownKeysAreNotGrabbed) {
  struct Case {
    HotkeyShortcut shortcut;
    std::optional<std::pair<uint8_t, uint16_t>> expected;
  };
  // The second number is the X modifier mask: Shift is 1, Control 4, Alt 8 and Meta 64, so
  // Ctrl+Shift+Meta makes 69. X has no mask for Fn, and a shortcut with Fn gets no grab even when
  // Alt is there as well. A lone modifier key stays free, since grabbing it would take it away
  // from other programs.
  const std::vector<Case> cases = {
      {HotkeyShortcut::create("ControlRight"), std::nullopt},
      {HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt}), std::pair<uint8_t, uint16_t>{40, 8}},
      {HotkeyShortcut::create("KeyD", {ShortcutModifier::Fn}), std::nullopt},
      {HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt, ShortcutModifier::Fn}), std::nullopt},
      {HotkeyShortcut::create("Fn"), std::nullopt},
      {HotkeyShortcut::create("KeyA",
                              {ShortcutModifier::Ctrl, ShortcutModifier::Shift, ShortcutModifier::Meta}),
       std::pair<uint8_t, uint16_t>{38, 4 | 1 | 64}},
      // A modifier key with modifiers is an ordinary shortcut.
      {HotkeyShortcut::create("ShiftLeft", {ShortcutModifier::Ctrl}), std::pair<uint8_t, uint16_t>{50, 4}},
      {HotkeyShortcut::create("F5"), std::pair<uint8_t, uint16_t>{71, 0}},
  };
  for (const Case& c : cases) {
    auto key = grab_key(c.shortcut);
    // Copied into a pair, which gtest can compare with the expected optional directly.
    std::optional<std::pair<uint8_t, uint16_t>> got;
    if (key) got.emplace(key->keycode, key->modifiers);
    EXPECT_EQ(got, c.expected) << c.shortcut.key;
  }
}

// Key events as the listener hands them over, on its own thread.
class Recorder {
 public:
  // The callback keeps a bare pointer to this Recorder, so the Recorder must outlive the listener.
  // The tests declare it before the layer: the layer is then destroyed first and joins its threads
  // while the Recorder still exists.
  HotkeyCallback callback() {
    return std::make_shared<const std::function<void(const KeyEvent&)>>([this](const KeyEvent& event) {
      {
        // The lock ends with this block, before the notification, so a woken waiter does not run
        // straight into a held mutex.
        std::lock_guard guard(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    });
  }
  // Returns a copy of what has arrived, also after a timeout, so a missing event shows up as a
  // difference in the comparison. More than count events can come back if they arrived in the
  // meantime.
  std::vector<KeyEvent> wait_for(size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting too, so events that arrived earlier are not missed.
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
  }
  // Lets the next wait_for count from zero within the same test.
  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyEvent> events_;
};

class X11Test : public ::testing::Test {
 protected:
  // A plain server without a window manager. Tests that need other options drop it and call start
  // again themselves.
  void SetUp() override { start({}); }

  void start(X11Display::Options options) {
    // A skip or a failed assertion during SetUp keeps gtest from running the test body, which may
    // therefore use display without checking it.
    if (auto missing = X11Display::unavailable(options)) GTEST_SKIP() << *missing;
    auto started = X11Display::start(options);
    ASSERT_TRUE(started) << started.error();
    display = std::move(*started);
  }

  std::unique_ptr<X11TestWindow> window(X11TestWindow::Options options = {}) {
    auto made = X11TestWindow::create(display->name(), options);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller tests the pointer.
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  // The caller has to keep the returned layer for as long as it wants events, because destroying
  // it ends the listener.
  std::unique_ptr<Linux> listening_layer(Recorder& recorder) {
    auto layer = Linux::from_environment();
    // Holds because the fixture hides WAYLAND_DISPLAY; on a Wayland desktop the variable would
    // otherwise be inherited from the session.
    EXPECT_EQ(layer->kind(), Linux::Kind::X11);
    auto listening = layer->listen_for_hotkeys(recorder.callback());
    EXPECT_TRUE(listening) << listening.error();
    return layer;
  }

  // Hands the list to the listener until another client sees the key
  // grabbed. Seeing it is itself a grab for a moment, which can make the
  // listener's grab fail when both meet; handing the list over again retries.
  bool consume_until_taken(Linux& layer, const std::vector<HotkeyShortcut>& shortcuts, uint8_t keycode,
                           uint16_t modifiers) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The list is applied on the listener's thread, so the probe waits a little after each
      // hand-over. A probe that fails counts as not taken yet.
      layer.set_consumed_shortcuts(shortcuts);
      std::this_thread::sleep_for(30ms);
      auto state = display->grab_is_taken(keycode, modifiers);
      if (state && *state) return true;
    }
    return false;
  }

  // A released grab: no probe can make a held grab look free.
  bool wait_until_free(uint8_t keycode, uint16_t modifiers) {
    // Unlike the loop above this only probes and hands over nothing, so the release seen is due to
    // the list set before the call.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = display->grab_is_taken(keycode, modifiers);
      if (state && !*state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A null value unsets the variable for the lifetime of the object. As the first member it is set
  // before any display starts and restored after display is destroyed.
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  std::unique_ptr<X11Display> display;
};

TEST_F(X11Test, RawPressesAndReleasesReachTheListenerInOrder) {
  Recorder recorder;
  auto layer = listening_layer(recorder);
  // The default dictation shortcut is never grabbed but still reported.
  layer->set_consumed_shortcuts({HotkeyShortcut::create("ControlRight")});
  ASSERT_TRUE(
      display->xdotool({"key", "--delay", "50", std::to_string(kControlR), std::to_string(kControlR)}));
  // A modifier key does not list itself among its modifiers: ControlRight comes with an empty set
  // both going down and coming up.
  EXPECT_EQ(recorder.wait_for(4), (std::vector<KeyEvent>{{"ControlRight", {}, Down},
                                                         {"ControlRight", {}, Up},
                                                         {"ControlRight", {}, Down},
                                                         {"ControlRight", {}, Up}}));
  auto taken = display->grab_is_taken(kControlR, 0);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(*taken);

  recorder.clear();
  // Three separate runs, so Alt stays down on the server after the first client has left. KeyD
  // must then carry Alt on press and release, and Alt's own release carries nothing.
  ASSERT_TRUE(display->xdotool({"keydown", std::to_string(kAltL)}));
  ASSERT_TRUE(display->xdotool({"key", std::to_string(kKeyD)}));
  ASSERT_TRUE(display->xdotool({"keyup", std::to_string(kAltL)}));
  EXPECT_EQ(recorder.wait_for(4), (std::vector<KeyEvent>{{"AltLeft", {}, Down},
                                                         {"KeyD", {ShortcutModifier::Alt}, Down},
                                                         {"KeyD", {ShortcutModifier::Alt}, Up},
                                                         {"AltLeft", {}, Up}}));
}

TEST_F(X11Test, ShortcutsAreGrabbedWithEveryLockVariantAndReplaced) {
  Recorder recorder;
  auto layer = listening_layer(recorder);
  // Only the Alt+D shortcut can be grabbed. The two others are in the list to show that they
  // neither get a grab nor keep Alt+D from getting one.
  ASSERT_TRUE(consume_until_taken(
      *layer,
      {HotkeyShortcut::create("ControlRight"), HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt}),
       HotkeyShortcut::create("KeyS", {ShortcutModifier::Fn})},
      kKeyD, 8));
  // X compares the modifier state exactly, and Caps Lock (2) and Num Lock (16) are part of it. Alt
  // alone is 8, so the variants are 8 + 2 = 10, 8 + 16 = 24 and 8 + 2 + 16 = 26. Without these
  // extra grabs the shortcut would reach the focused window whenever a lock is on.
  for (uint16_t mask : {8, 10, 24, 26}) {
    auto taken = display->grab_is_taken(kKeyD, mask);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(*taken) << mask;
  }
  // These must stay free: D without Alt, D with Alt and Shift (8 + 1 = 9), the S key (31 + 8 = 39)
  // whose shortcut has Fn, and the lone right Control.
  for (auto [keycode, mask] :
       std::vector<std::pair<uint8_t, uint16_t>>{{kKeyD, 0}, {kKeyD, 9}, {39, 0}, {kControlR, 0}}) {
    auto taken = display->grab_is_taken(keycode, mask);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_FALSE(*taken) << int(keycode) << " " << mask;
  }
  // A grabbed shortcut is still reported, its release too (which the server
  // sends to the grabbing client as a core event only).
  ASSERT_TRUE(display->xdotool(
      {"keydown", std::to_string(kAltL), "key", std::to_string(kKeyD), "keyup", std::to_string(kAltL)}));
  // The comparison also fails if a key is reported twice, once as a raw and once as a core event,
  // because the duplicate would push a later event out of its place.
  auto events = recorder.wait_for(4);
  EXPECT_EQ(events, (std::vector<KeyEvent>{{"AltLeft", {}, Down},
                                           {"KeyD", {ShortcutModifier::Alt}, Down},
                                           {"KeyD", {ShortcutModifier::Alt}, Up},
                                           {"AltLeft", {}, Up}}));

  // A new list replaces every earlier grab.
  layer->set_consumed_shortcuts({});
  // The empty list takes effect on the listener's thread, so the release is awaited instead of
  // checked at once.
  EXPECT_TRUE(wait_until_free(kKeyD, 8));
}

TEST_F(X11Test, HeldKeysTheServerReportsUpAreDropped) {
  auto connected = connect();
  ASSERT_TRUE(connected) << connected.error();
  // Used directly, without a listener, so that its contents can differ from the server's on
  // purpose.
  HeldKeys held;
  // A release this listener never saw.
  held.event("AltLeft", Down);
  // The server now has Shift down and Alt up, while held has it the other way round.
  ASSERT_TRUE(display->xdotool({"keydown", std::to_string(kShiftL)}));
  // The result names the keys that were dropped. Resyncing only removes: Shift is down on the
  // server but is not added, as the empty set on the next line shows.
  EXPECT_EQ(resync_held_keys(connected->get(), held), std::vector<std::string>{"AltLeft"});
  EXPECT_EQ(held.held(), (std::set<std::string, std::less<>>{}));
  held.event("ShiftLeft", Down);
  // Both sides now agree on Shift, so nothing is dropped, and the D that follows still carries it.
  EXPECT_EQ(resync_held_keys(connected->get(), held), std::vector<std::string>{});
  EXPECT_EQ(held.event("KeyD", Down), (KeyEvent{"KeyD", {ShortcutModifier::Shift}, Down}));
  ASSERT_TRUE(display->xdotool({"keyup", std::to_string(kShiftL)}));
}

TEST_F(X11Test, KeysReleasedAfterAFocusChangeAreNoLongerHeld) {
  // The old display goes before the new one starts. Assigning over it would destroy it only after
  // its successor had already been set up.
  display.reset();
  start({.window_manager = true});
  auto first = window({.instance = "first", .class_name = "First", .title = "First", .pid = std::nullopt});
  auto second =
      window({.instance = "second", .class_name = "Second", .title = "Second", .pid = std::nullopt});
  ASSERT_TRUE(first && second);
  // Activating both in turn waits for the window manager to finish with the new windows, so the
  // focus is known to be in the first one.
  ASSERT_TRUE(second->activate());
  ASSERT_TRUE(first->activate());
  Recorder recorder;
  auto layer = listening_layer(recorder);
  ASSERT_TRUE(
      consume_until_taken(*layer, {HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt})}, kKeyD, 8));

  ASSERT_TRUE(display->xdotool({"keydown", std::to_string(kAltL), "keydown", std::to_string(kShiftL)}));
  // Both presses must have reached the listener before the focus moves, or the test would not
  // cover keys held across the change.
  ASSERT_EQ(recorder.wait_for(2).size(), 2u);
  ASSERT_TRUE(second->activate());
  ASSERT_TRUE(display->xdotool({"keyup", std::to_string(kShiftL), "keyup", std::to_string(kAltL)}));
  ASSERT_TRUE(display->xdotool({"key", std::to_string(kKeyD)}));
  // Six events in all: the two presses before the change, the two releases after it, and D down
  // and up.
  auto events = recorder.wait_for(6);
  ASSERT_EQ(events.size(), 6u);
  // Shift is released first, so Alt is still listed with it. Once Alt is up as well, D must come
  // with no modifier; a stuck Alt would turn a plain D into the grabbed shortcut.
  EXPECT_EQ(events[2], (KeyEvent{"ShiftLeft", {ShortcutModifier::Alt}, Up}));
  EXPECT_EQ(events[3], (KeyEvent{"AltLeft", {}, Up}));
  EXPECT_EQ(events[4], (KeyEvent{"KeyD", {}, Down}));
  EXPECT_EQ(events[5], (KeyEvent{"KeyD", {}, Up}));
}

TEST_F(X11Test, ALostServerEndsTheListenerWithAnError) {
  Recorder recorder;
  auto layer = listening_layer(recorder);
  // The thread has to be seen running first; otherwise the later wait for zero threads could
  // succeed before it had started.
  ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-hotkeys", 1, 5s));
  Capture capture(spdlog::level::warn);
  auto killed = display->kill_server();
  // The test needs the killed server's display number to stay occupied, so that no other server
  // can answer under it.
  if (!killed) GTEST_SKIP() << "the display's number cannot be kept: " << killed.error();
  // The bound only limits a loaded machine; the state awaited is the end.
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-hotkeys", 0, 30s));
  std::vector<std::string> errors;
  // Capturing starts at warn, but only errors are compared, so a warning on the way down does not
  // fail the test.
  for (const auto& record : capture.records_for("tavrin_core::platform::x11"))
    if (record.level >= spdlog::level::err) errors.push_back(record.message);
  EXPECT_EQ(
      errors,
      std::vector<std::string>{
          "the X connection for hotkeys closed: the X connection broke (socket, pipe or stream error)"});
  // The layer stays usable: lists go nowhere, the rest reports the lost display.
  layer->set_consumed_shortcuts({HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt})});
  // These calls must return a failure or no value after the server is gone, without ending the
  // process.
  EXPECT_FALSE(layer->send_keystroke(Keystroke::Paste));
  EXPECT_EQ(layer->frontmost_app(), std::nullopt);
}

TEST_F(X11Test, EveryListenerEndsAndIsJoinedWithTheLayer) {
  // Both are declared before the layer, since the callbacks point into them until the threads are
  // joined.
  Recorder first, second;
  auto layer = listening_layer(first);
  ASSERT_TRUE(layer->listen_for_hotkeys(second.callback()));
  // Two threads of this name show that a second listen call starts its own listener and does not
  // replace the first.
  ASSERT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-hotkeys", 2, 5s));
  // The first keeps listening beside the second.
  ASSERT_TRUE(display->xdotool({"key", std::to_string(kControlR)}));
  // Two events each: both listeners get the press and the release, so they do not share one stream
  // of events.
  EXPECT_EQ(first.wait_for(2).size(), 2u);
  EXPECT_EQ(second.wait_for(2).size(), 2u);
  layer.reset();
  // Joined: gone once the layer is (the kernel may list an ended thread a
  // moment longer).
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named("tavrin-hotkeys", 0, 5s));
}

TEST_F(X11Test, WithoutADisplayEveryOperationFailsWithItsText) {
  {
    // The inner scope ends this setting before the next one begins. SetUp has started a server all
    // the same; only the variable decides whether the layer finds it.
    ScopedEnv no_display("DISPLAY", nullptr);
    Recorder recorder;
    auto layer = Linux::from_environment();
    EXPECT_EQ(layer->listen_for_hotkeys(recorder.callback()),
              std::unexpected(std::string("DISPLAY is not set, so there is no X display")));
  }
  ScopedEnv missing("DISPLAY", ":4095");
  // The free function opens its connection from DISPLAY, so the bad name shows up in its error
  // text.
  auto failed = send_keystroke(Keystroke::Return);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error(),
      "could not connect to the X display :4095: the X connection broke (socket, pipe or stream error)");
  // Here the failure comes back as an error, which differs from the successful but empty answer
  // given when no window is active.
  EXPECT_FALSE(active_window());
  Capture capture(spdlog::level::warn);
  auto layer = Linux::from_environment();
  EXPECT_EQ(layer->frontmost_app(), std::nullopt);
  // frontmost_app has no error to return, so it logs the reason and gives no value. Reusing
  // failed.error() checks that keystrokes and window queries describe the lost connection in the
  // same words.
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::platform::linux",
                               "could not read the active window: " + failed.error()));
}

TEST_F(X11Test, TheFocusedChildReportsItsTopLevelWindow) {
  // The instance name ends in the byte 0xff, which is not valid UTF-8. It is expected back as the
  // three bytes of U+FFFD, with the valid accented letter before it intact.
  auto test = window({.instance = "caf\xc3\xa9\xff",
                      .class_name = "Caf\xc3\xa9",
                      .title = "Notes \xe2\x9c\x93",
                      .pid = 4242});
  ASSERT_TRUE(test);
  // The focus goes to a child, so the query has to climb to the top-level window, which is the one
  // that carries the properties.
  ASSERT_TRUE(test->focus(/*child=*/true));
  auto info = active_window();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (WindowInfo{"caf\xc3\xa9\xef\xbf\xbd", "Caf\xc3\xa9", "Notes \xe2\x9c\x93", 4242}));
  auto layer = Linux::from_environment();
  EXPECT_EQ(layer->has_focused_window(), true);
  // One look answers both questions the same way.
  const auto front = layer->front_window();
  EXPECT_EQ(front.has_focused_window, true);
  ASSERT_TRUE(front.app);
  // front_window gathers everything in one look; asking separately must agree with it as long as
  // nothing changes in between.
  EXPECT_EQ(front.app, layer->frontmost_app());
  EXPECT_EQ(front.app->pid, 4242u);
  EXPECT_EQ(front.app->bundle_identifier, "Caf\xc3\xa9");

  // Nothing active and the focus on the root: no window.
  ASSERT_TRUE(display->focus_root(/*clear_active_window=*/true));
  info = active_window();
  ASSERT_TRUE(info) << info.error();
  // Two layers of result: the query succeeded, and its value says that there is no window.
  EXPECT_EQ(*info, std::nullopt);
  EXPECT_EQ(layer->has_focused_window(), false);
  EXPECT_EQ(layer->front_window(), (FrontWindow{std::nullopt, false, std::nullopt}));
}

// Each query reads the active window afresh: a title, class or process id
// changed since the last query is what the next one reports.
TEST_F(X11Test, TheActiveWindowIsReadAfreshAtEveryQuery) {
  auto test = window({.instance = "notes", .class_name = "Notes", .title = "Before", .pid = 10});
  ASSERT_TRUE(test && test->focus());
  auto info = active_window();
  // The message calls info.error() only if there is an error, since reading it from a successful
  // result is not allowed.
  ASSERT_TRUE(info && *info) << (info ? "no window" : info.error());
  EXPECT_EQ(**info, (WindowInfo{"notes", "Notes", "Before", 10}));

  // A second connection of the test's own makes the changes, so the code under test gets no hint
  // that anything is different.
  auto changer = x11::connect();
  ASSERT_TRUE(changer) << changer.error();
  xcb_connection_t* c = changer->connection.get();
  // units counts items of the given format, not bytes: for text with format 8 it is the string
  // length, for the process id with format 32 it is 1.
  const auto set = [&](xcb_atom_t atom, xcb_atom_t type, uint8_t format, const void* data, uint32_t units) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, test->window(), atom, type, format, units, data);
  };
  // WM_CLASS holds two strings, each ended by a null byte: 5 + 1 + 7 + 1 = 14 bytes. The length is
  // passed explicitly because a std::string built from the literal alone would stop after "notes".
  const std::string title = "After", classes = std::string("notes\0Journal\0", 14);
  const uint32_t pid = 20;
  set(x11::intern(c, "_NET_WM_NAME"), x11::intern(c, "UTF8_STRING"), 8, title.data(), title.size());
  set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, classes.data(), classes.size());
  set(x11::intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid, 1);
  // The answer comes once the server has made the changes.
  xcb_generic_error_t* failure = nullptr;
  // The server handles one client's requests in order, so a reply to this harmless question means
  // that the property changes before it are done. It also flushes xcb's output buffer. The reply
  // is allocated by xcb with malloc and has to be freed by the caller.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &failure));
  ASSERT_EQ(failure, nullptr);
  info = active_window();
  ASSERT_TRUE(info && *info) << (info ? "no window" : info.error());
  EXPECT_EQ(**info, (WindowInfo{"notes", "Journal", "After", 20}));
}

// The connection the queries keep follows DISPLAY and outlives no server.
TEST_F(X11Test, QueriesFollowDisplayAndOutliveTheirServer) {
  // The first query sets up the connection whose reuse the rest of the test is about.
  auto first = window({.instance = "first", .class_name = "First", .title = "One", .pid = 1});
  ASSERT_TRUE(first && first->focus());
  auto info = active_window();
  ASSERT_TRUE(info && *info) << (info ? "no window" : info.error());
  EXPECT_EQ((*info)->instance, "first");
  {
    auto started = X11Display::start({});
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<X11Display> second = std::move(*started);
    // With the second display started, DISPLAY names it, and the kept connection to the first
    // server must not be used any more.
    auto made = X11TestWindow::create(second->name(), {.instance = "second", .class_name = "Second"});
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)->focus());
    info = active_window();
    ASSERT_TRUE(info && *info) << (info ? "no window" : info.error());
    EXPECT_EQ((*info)->instance, "second");
    ASSERT_TRUE(send_keystroke(Keystroke::Return));
    // A record holds press or release, the keycode, the modifier state and the keysym. The
    // keystroke has to follow DISPLAY just as the query does.
    EXPECT_EQ((*made)->wait_for_keys(2),
              (std::vector<KeyRecord>{{true, kReturn, 0, 0xff0d}, {false, kReturn, 0, 0xff0d}}));
  }
  // DISPLAY names the first display again; the second server is gone.
  info = active_window();
  // The kept connection belongs to the server that has just ended, so this query succeeds only if
  // a new one is made to the first display.
  ASSERT_TRUE(info && *info) << (info ? "no window" : info.error());
  EXPECT_EQ((*info)->instance, "first");
  // A killed server keeps its number, so no other test's server answers
  // under this name.
  first.reset();
  auto killed = display->kill_server();
  if (!killed) GTEST_SKIP() << "the display's number cannot be kept: " << killed.error();
  // A connection that worked a moment ago is now broken, and both calls must report that instead
  // of an old answer.
  EXPECT_FALSE(active_window());
  EXPECT_FALSE(send_keystroke(Keystroke::Return));
}

TEST_F(X11Test, TheFrontmostApplicationUnderAWindowManager) {
  display.reset();
  start({.window_manager = true});
  XdgTree tree;
  // The desktop entry that the window class "Notes" should lead to. The expected identifier is the
  // file name without ".desktop", and the expected path is that of the entry.
  const auto entry = tree.app(1, "org.example.Notes.desktop", "Example Notes");
  // The test's own process id is certain to exist, so the path of its executable can be looked up
  // and compared below.
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  auto notes = window({.instance = "notes", .class_name = "Notes", .title = "Untitled", .pid = pid});
  auto other = window({.instance = "scratch", .class_name = "Scratch", .title = "Scratch", .pid = pid});
  ASSERT_TRUE(notes && other);
  auto layer = Linux::from_environment();
  // openbox focuses each new window as it maps it: let it reach the last one
  // before choosing.
  ASSERT_TRUE(other->activate());
  ASSERT_TRUE(notes->activate());
  const FrontApp expected{"Example Notes", "org.example.Notes", entry.string(), pid};
  EXPECT_EQ(layer->frontmost_app(), expected);
  // The focus in the child window, which has no WM_CLASS of its own.
  ASSERT_TRUE(notes->focus(/*child=*/true));
  // The class has to come from the top-level window, so the answer is the same as with the focus
  // on the window itself.
  EXPECT_EQ(layer->frontmost_app(), expected);
  ASSERT_TRUE(other->activate());
  auto front = layer->frontmost_app();
  // No desktop entry fits "Scratch". Name and identifier then fall back to the window class, and
  // the path to the executable of the process.
  EXPECT_EQ(front, (FrontApp{"Scratch", "Scratch", fs::read_symlink("/proc/self/exe").string(), pid}));
  EXPECT_FALSE(front->is_terminal());
}

// The front window names the window the window manager calls active, and a
// chord kept to it goes out only while that window is still the active one,
// after what the caller runs first.
TEST_F(X11Test, AChordKeptToAWindowGoesOnlyWhileItIsActive) {
  display.reset();
  start({.window_manager = true});
  auto first = window({.instance = "first", .class_name = "First", .title = "One", .pid = 1});
  auto second = window({.instance = "second", .class_name = "Second", .title = "Two", .pid = 2});
  ASSERT_TRUE(first && second);
  auto layer = Linux::from_environment();
  // Both windows are made active once and their ids noted, so the test holds one target that has
  // lost the focus and one that has it.
  ASSERT_TRUE(second->activate());
  ASSERT_TRUE(first->activate());
  const auto at_first = layer->front_window();
  ASSERT_EQ(at_first.window, std::optional<uint64_t>(first->window()));
  ASSERT_TRUE(second->activate());
  const auto at_second = layer->front_window();
  ASSERT_EQ(at_second.window, std::optional<uint64_t>(second->window()));

  // A refusal is a successful call with the value false; an error is kept for keystrokes that
  // could not be sent.
  EXPECT_EQ(layer->send_keystroke_to(Keystroke::Paste, *at_first.window), false);
  EXPECT_EQ(layer->send_keystroke_to(Keystroke::Return, *at_second.window), true);
  // The refused Ctrl+V would have come first.
  const std::vector<KeyRecord> enter{{true, kReturn, 0, 0xff0d}, {false, kReturn, 0, 0xff0d}};
  EXPECT_EQ(second->wait_for_keys(2), enter);

  // What the chord runs first runs once whatever the chord finds; its
  // failure is the answer and no chord goes out.
  struct Case {
    const char* name;
    uint64_t window;
    Keystroke keystroke;
    bool fails;
    std::expected<bool, std::string> answer;
  };
  // The failing case targets the active window on purpose: only the failed step can be what holds
  // the chord back there.
  const std::vector<Case> cases{
      {"failing", *at_second.window, Keystroke::Paste, true, std::unexpected("no clipboard")},
      {"for a window no longer in front", *at_first.window, Keystroke::Paste, false, false},
      {"for the window in front", *at_second.window, Keystroke::Return, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    // Counts its runs, so that a step that is skipped or repeated would be noticed even when the
    // answer is right.
    auto sent = layer->send_keystroke_after(c.keystroke, c.window, [&]() -> std::expected<void, std::string> {
      ++runs;
      if (c.fails) return std::unexpected("no clipboard");
      return {};
    });
    EXPECT_EQ(sent, c.answer);
    EXPECT_EQ(runs, 1);
  }
  // The window keeps its earlier records, so the full list is Return from the first part plus
  // Return from the last case, four records in all. Any Ctrl+V sent by the refused or failing
  // cases would make it longer.
  std::vector<KeyRecord> twice = enter;
  twice.insert(twice.end(), enter.begin(), enter.end());
  EXPECT_EQ(second->settled_keys(), std::optional(twice));
}

TEST_F(X11Test, KeystrokesArriveAsExactChords) {
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  auto layer = Linux::from_environment();
  ASSERT_TRUE(layer->send_keystroke(Keystroke::Paste));
  ASSERT_TRUE(layer->send_keystroke(Keystroke::TerminalPaste));
  ASSERT_TRUE(layer->send_keystroke(Keystroke::Return));
  const uint16_t ctrl = XCB_MOD_MASK_CONTROL, shift = XCB_MOD_MASK_SHIFT;
  // The state in an X key event is the one from before the event, so Control going down shows 0
  // and Control coming up shows ctrl. Keys are released in the reverse order of their presses. The
  // keysym of V stays 'v' with Shift held, because the window records the unshifted one.
  const std::vector<KeyRecord> expected = {
      {true, kControlL, 0, 0xffe3},
      {true, kKeyV, ctrl, 'v'},
      {false, kKeyV, ctrl, 'v'},
      {false, kControlL, ctrl, 0xffe3},
      {true, kControlL, 0, 0xffe3},
      {true, kShiftL, ctrl, 0xffe1},
      {true, kKeyV, ctrl | shift, 'v'},
      {false, kKeyV, ctrl | shift, 'v'},
      {false, kShiftL, ctrl | shift, 0xffe1},
      {false, kControlL, ctrl, 0xffe3},
      {true, kReturn, 0, 0xff0d},
      {false, kReturn, 0, 0xff0d},
  };
  // One exact list for three chords also shows that they do not mix and that no modifier is left
  // down for the Return at the end.
  EXPECT_EQ(test->wait_for_keys(expected.size()), expected);
}

TEST_F(X11Test, AChordWaitsUntilTheKeysOfAShortcutAreUp) {
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  Recorder recorder;
  auto layer = listening_layer(recorder);
  // The grab has to be in place before the keys go down, since it is activated by the press of D
  // with Alt held.
  ASSERT_TRUE(
      consume_until_taken(*layer, {HotkeyShortcut::create("KeyD", {ShortcutModifier::Alt})}, kKeyD, 8));
  // Alt+D held, as when a shortcut has just ended a dictation: while D is
  // down its grab takes every key, and Alt would make the paste another chord.
  ASSERT_TRUE(display->fake_key(kAltL, true));
  ASSERT_TRUE(display->fake_key(kKeyD, true));
  // Signals that the other thread is running, so the keys are not let go before it exists.
  std::promise<void> started;
  auto pasting = std::async(std::launch::async, [&] {
    started.set_value();
    return layer->send_keystroke(Keystroke::Paste);
  });
  started.get_future().wait();
  // Let go as a hand does, after the paste has begun.
  ASSERT_TRUE(display->xdotool({"keyup", std::to_string(kAltL), "keyup", std::to_string(kKeyD)}));
  // get blocks until the paste has been sent and carries its result over from the other thread.
  ASSERT_TRUE(pasting.get());
  const uint16_t ctrl = XCB_MOD_MASK_CONTROL;
  // The window saw Alt go down before the grab took the keyboard.
  EXPECT_EQ(test->wait_for_keys(5), (std::vector<KeyRecord>{{true, kAltL, 0, 0xffe9},
                                                            {true, kControlL, 0, 0xffe3},
                                                            {true, kKeyV, ctrl, 'v'},
                                                            {false, kKeyV, ctrl, 'v'},
                                                            {false, kControlL, ctrl, 0xffe3}}));
}

TEST_F(X11Test, APasteReachesTheFocusedWindowWithTheClipboardText) {
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  // xclip owns the clipboard in the foreground until the text was read once.
  auto xclip = support::ChildProcess::start(
      {"sh", "-c", "printf 'dictated text' | xclip -selection clipboard -i -loops 1 -quiet"},
      {.env = {{"DISPLAY", display->name()}}, .stdout_file = std::nullopt, .stderr_file = std::nullopt});
  ASSERT_TRUE(xclip) << xclip.error();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Pasting before xclip owns the selection would find an empty clipboard. The loop asks for
  // TARGETS, the list of formats, and not for the text, because xclip serves the text once and
  // then exits.
  for (;;) {
    auto owner = support::run_process({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"},
                                      {.env = {{"DISPLAY", display->name()}}, .timeout = 2s});
    if (owner && owner->success()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip never owned the clipboard";
    std::this_thread::sleep_for(20ms);
  }
  // The window has to fetch the text itself on receiving the chord, so this covers the way from
  // the keystroke to the inserted text.
  ASSERT_TRUE(send_keystroke(Keystroke::Paste));
  EXPECT_EQ(test->wait_for_pastes(1), (std::vector<std::optional<std::string>>{"dictated text"}));
}

TEST_F(X11Test, AKeyboardWithoutVSendsNothing) {
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  // Takes the keysym out of the server's keyboard map; 0x76 in the expected errors is the code of
  // 'v'.
  ASSERT_TRUE(display->remove_keysym('v'));
  // The key is looked up before anything is pressed. A chord given up halfway would leave Control
  // down for whatever the user types next.
  EXPECT_EQ(send_keystroke(Keystroke::Paste), std::unexpected(std::string("No key produces keysym 0x76.")));
  EXPECT_EQ(send_keystroke(Keystroke::TerminalPaste),
            std::unexpected(std::string("No key produces keysym 0x76.")));
  // Sent last as a marker: keys from the refused chords would arrive before it and spoil the
  // comparison.
  ASSERT_TRUE(send_keystroke(Keystroke::Return));
  // Only Return arrived: no Control_L was pressed for the refused chords.
  EXPECT_EQ(test->wait_for_keys(2),
            (std::vector<KeyRecord>{{true, kReturn, 0, 0xff0d}, {false, kReturn, 0, 0xff0d}}));
}

TEST_F(X11Test, AKeyboardChangedAfterAChordIsHeededByTheNext) {
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  // The first paste makes the program look up V while it still exists, so a remembered keycode
  // would be wrong from the next step on.
  ASSERT_TRUE(send_keystroke(Keystroke::Paste));
  ASSERT_TRUE(display->remove_keysym('v'));
  // The error shows that the map is current for the second chord. With an old map the program
  // would press a key that no longer gives 'v'.
  EXPECT_EQ(send_keystroke(Keystroke::Paste), std::unexpected(std::string("No key produces keysym 0x76.")));
  // Only the first chord arrived. The window looks keysyms up as it reads
  // the events, so those of V may already be gone: keycodes are compared.
  std::vector<std::pair<bool, uint8_t>> keys;
  for (const KeyRecord& key : test->wait_for_keys(4)) keys.emplace_back(key.press, key.keycode);
  EXPECT_EQ(keys, (std::vector<std::pair<bool, uint8_t>>{
                      {true, kControlL}, {true, kKeyV}, {false, kKeyV}, {false, kControlL}}));
}

TEST_F(X11Test, AServerWithoutXtestRefusesKeystrokes) {
  display.reset();
  // XTEST is the extension that lets a client inject key events, so without it no chord can be
  // produced.
  start({.window_manager = false, .disabled_extensions = {"XTEST"}});
  auto test = window();
  ASSERT_TRUE(test);
  ASSERT_TRUE(test->focus());
  EXPECT_EQ(send_keystroke(Keystroke::Paste),
            std::unexpected(std::string("the X server lacks an extension this program needs")));
  // Nothing is expected to arrive, so this call waits out its whole time; 200 ms keeps that short.
  EXPECT_EQ(test->wait_for_keys(1, 200ms), std::vector<KeyRecord>{});
}

}  // namespace
}  // namespace tavrin_core::platform::x11
