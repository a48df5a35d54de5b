// The shortcut recorder on a real X server with the core's real X11 listener:
// keys typed with XTEST on the US, German and French layouts (setxkbmap)
// reach the Shortcuts page through Qt while it records, the page stores the
// physical key and names it by what it prints on the layout, and afterwards
// the listener grabs and fires that shortcut on the same keys. The names
// follow a new keyboard map and a switch of the layout group.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
#include <thread>

#include "core/platform/linux.h"
#include "interface/features/kit/key_naming.h"
#include "interface/framework/keyboard_layout.h"
#include "interface/framework/platform_window.h"
#include "interface/tests/settings_fixture.h"
#include "testing/controller_stand_in.h"
#include "testing/x11_suite.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using features::settings::shortcuts::keys::KeyNaming;
using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutModifier;
using M = ShortcutModifier;

// Keycodes of the Xvfb keyboard (evdev code + 8) and X modifier masks.
constexpr std::uint8_t kControlL = 37, kShiftL = 50, kShiftR = 62, kAltL = 64;
constexpr std::uint8_t kDigit1 = 10, kKeyQ = 24, kKeyY = 29, kKeyP = 33;
constexpr std::uint16_t kShiftMask = 1, kControlMask = 4, kAltMask = 8;

class ShortcutsOnX11 : public tavrin_testing::X11DesktopSuiteTest {
 protected:
  void SetUp() override {
    X11DesktopSuiteTest::SetUp();
    if (IsSkipped()) return;
    auto parts = home.parts();
    parts.desktop = [] { return tavrin_core::platform::Linux::from_environment(); };
    parts.controller = controller.factory();
    host = std::make_unique<SettingsHost>(std::move(parts), fw::Size{1000, 720}, false, 1.0f, true);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QWindow* qw = host->window->platform()->qwindow();
    ASSERT_TRUE(process_events_until(host->app(), [&] { return qw->isExposed(); }));
    ASSERT_TRUE(display().xdotool({"windowfocus", "--sync", std::to_string(qw->winId())}));
    ASSERT_TRUE(process_events_until(host->app(), [&] { return qw->isActive(); }))
        << "the window never took the keyboard focus";
    host->select_tab(SettingsTab::Shortcuts);
  }
  void TearDown() override {
    if (!host) return;
    EXPECT_TRUE(display().run({"setxkbmap", "-layout", "us", "-option", ""}))
        << "the next test would run on another layout";
  }

  // Presses the modifiers, taps the key, releases the modifiers, with XTEST.
  void chord(const std::vector<std::uint8_t>& modifiers, std::uint8_t key) {
    for (auto m : modifiers) ASSERT_TRUE(display().fake_key(m, true));
    ASSERT_TRUE(display().fake_key(key, true));
    ASSERT_TRUE(display().fake_key(key, false));
    for (auto m : modifiers) ASSERT_TRUE(display().fake_key(m, false));
  }
  bool until(const std::function<bool()>& done, int ms = 5000) {
    return process_events_until(
        host->app(),
        [&] {
          if (host->window->needs_draw()) host->window->draw();
          return done();
        },
        ms);
  }
  // The listener takes grabs between two reads of its events; the probe's own
  // short grab can make one fail, so the list is handed over again meanwhile.
  bool grabbed(std::uint8_t keycode, std::uint16_t mask) {
    return until([&] {
      auto taken = display().grab_is_taken(keycode, mask);
      if (taken && *taken) return true;
      host->core->set_recording_shortcut(false);
      std::this_thread::sleep_for(20ms);
      return false;
    });
  }

  // The spoken name of the session shortcut on its button, as drawn last.
  std::optional<std::string> session_label() {
    constexpr std::string_view prefix = "Session shortcut, ";
    for (const auto& n : host->window->accessibility_nodes())
      if (n.props.role == fw::Role::Button && n.props.label.starts_with(prefix))
        return n.props.label.substr(prefix.size());
    return std::nullopt;
  }
  bool labelled(const std::string& shown) {
    return until([&] { return session_label() == shown; });
  }

  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  std::unique_ptr<SettingsHost> host;
};

TEST_F(ShortcutsOnX11, RecordedOnUsGermanAndFrenchLayoutsFiresOnTheKeysPressed) {
  ASSERT_TRUE(grabbed(kKeyP, kAltMask)) << "the pause shortcut was never consumed";

  // While recording the listener lets alt+P through to the page, which
  // refuses it: it is the pause shortcut.
  host->click("shortcut-Session");
  ASSERT_TRUE(host->core->get_app_state().is_recording_shortcut);
  // The listener lets go of its grab on its own thread: wait until it has.
  ASSERT_TRUE(until([&] {
    auto taken = display().grab_is_taken(kKeyP, kAltMask);
    return taken && !*taken;
  })) << "the pause shortcut stayed grabbed while recording";
  chord({kAltL}, kKeyP);
  EXPECT_TRUE(until([&] { return host->shows("Already in use"); })) << "alt+P never reached the page";
  EXPECT_TRUE(controller.commands().empty());
  host->press("escape");

  struct Case {
    const char* layout;
    std::vector<std::uint8_t> modifiers;
    std::uint8_t key;
    std::uint16_t mask;
    HotkeyShortcut stored;
    const char* shown;  // on the layout it was recorded on
  };
  const Case cases[] = {
      {"us",
       {kControlL, kShiftL},
       kDigit1,
       kControlMask | kShiftMask,
       HotkeyShortcut::create("Digit1", {M::Ctrl, M::Shift}),
       "Ctrl Shift 1"},
      // The key labelled Z on a German keyboard is the US layout's Y.
      {"de", {kAltL}, kKeyY, kAltMask, HotkeyShortcut::create("KeyY", {M::Alt}), "Alt Z"},
      // The key labelled A on a French keyboard is the US layout's Q.
      {"fr", {kAltL}, kKeyQ, kAltMask, HotkeyShortcut::create("KeyQ", {M::Alt}), "Alt A"},
      // Unshifted, the French 1 key types "&"; it stays the digit key.
      {"fr", {kControlL}, kDigit1, kControlMask, HotkeyShortcut::create("Digit1", {M::Ctrl}), "Ctrl 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_TRUE(display().run({"setxkbmap", "-layout", c.layout}));
    // Qt takes in the new keyboard map as the page does.
    ASSERT_TRUE(until([&] {
      auto* layout = fw::keyboard_layout(host->app());
      return layout && layout->legends(kKeyQ) == fw::KeyboardLayout::from_names(c.layout)->legends(kKeyQ);
    })) << "the keyboard map never became "
        << c.layout;

    host->click("shortcut-Session");
    ASSERT_TRUE(host->core->get_app_state().is_recording_shortcut);
    chord(c.modifiers, c.key);
    ASSERT_TRUE(until([&] { return host->s().settings.shortcuts.dictationSession == c.stored; }))
        << "stored " << KeyNaming::spoken(host->s().settings.shortcuts.dictationSession, nullptr);
    EXPECT_FALSE(host->core->get_app_state().is_recording_shortcut);
    EXPECT_TRUE(labelled(c.shown)) << "shown as " << session_label().value_or("nothing");

    // The listener now grabs the same keys and toggles a session on them.
    ASSERT_TRUE(grabbed(c.key, c.mask)) << "the recorded shortcut was never grabbed";
    controller.commands();
    chord(c.modifiers, c.key);
    EXPECT_EQ(controller.commands(1, 5s), std::vector<std::string>{"ToggleSession"});
  }
}

TEST_F(ShortcutsOnX11, NamesFollowTheKeyboardMapAndTheLayoutGroup) {
  ASSERT_TRUE(host->core->set_shortcut(tavrin_core::shortcut::ShortcutKind::DictationSession,
                                       HotkeyShortcut::create("KeyY", {M::Alt})));
  EXPECT_TRUE(labelled("Alt Y"));
  ASSERT_TRUE(display().run({"setxkbmap", "-layout", "de"}));
  EXPECT_TRUE(labelled("Alt Z")) << "shown as " << session_label().value_or("nothing");
  // Two groups, switched by both Shift keys together: the second is German.
  ASSERT_TRUE(
      display().run({"setxkbmap", "-layout", "us,de", "-option", "", "-option", "grp:shifts_toggle"}));
  EXPECT_TRUE(labelled("Alt Y")) << "shown as " << session_label().value_or("nothing");
  chord({kShiftL}, kShiftR);
  EXPECT_TRUE(labelled("Alt Z")) << "the group switch was not followed";
  chord({kShiftL}, kShiftR);
  EXPECT_TRUE(labelled("Alt Y")) << "the switch back was not followed";
}

}  // namespace
}  // namespace tavrin::testing
