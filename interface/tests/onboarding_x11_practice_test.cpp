// Practice dictations of the onboarding on a private X desktop: the
// onboarding window on the xcb platform, the real core with the real
// desktop layer and shortcut listener, pulseaudio speech and the loopback
// speech services. Holding Right Ctrl on TryItOut dictates into the
// practice text area, and the step's check mark lights up; on TryPrompt
// Alt+Space twice dictates with the practice prompt into its own input.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/hotkeys.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/onboarding/onboarding_view.h"
#include "interface/theme/theme.h"
#include "interface/ui/text_input.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"
#include "testing/x11_dictation.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"

namespace tavrin::features::onboarding {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::X11Dictation;
using Phase = tavrin_core::state::RecordingPhase;
namespace fw = framework;

TEST(OnboardingPracticeOnX11, BothPracticeDictationsLandInTheirComposers) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  X11Dictation::Options options;
  auto made = X11Dictation::start(options);
  ASSERT_TRUE(made) << made.error();
  X11Dictation& stand = **made;
  // The display names the private server from here on.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);

  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  fw::App& app = *h.app;
  app.set_global(theme::Theme::for_appearance(true));
  ui::text_input::bind_keys(app);
  auto gate = app::PostGate::open(app);
  auto core = stand.core().shared_from_this();
  core->set_onboarding_step(2, 2);
  auto state = state::AppState::create(app, core, std::move(stand.events()), gate);
  fw::Entity<OnboardingView> view;
  fw::Window& window = h.open(
      {900, 700},
      [&](fw::Window& w, fw::App& a) -> fw::AnyElement {
        if (!view) view = OnboardingView::create(state, w, a);
        return fw::view(view);
      },
      true);
  auto pump = [&](const std::function<bool()>& done, int ms) {
    return testing::process_events_until(
        app,
        [&] {
          if (window.needs_draw()) window.draw();
          return done();
        },
        ms);
  };
  ASSERT_TRUE(pump([&] { return !state.read(app).loading() && bool(view); }, 10000));
  ASSERT_EQ(view.read(app).shown_step(), OnboardingStep::TryItOut);
  ASSERT_TRUE(stand.wait_for_state([](const auto& s) { return s.is_practicing; }, 5s));

  window.activate();
  ASSERT_TRUE(pump([&] { return window.is_active(); }, 10000))
      << "the window manager never focused the window";
  // A click in the editor gives the practice input the keyboard focus.
  auto editor = window.global_id_for(fw::ElementId("composer-editor"));
  ASSERT_TRUE(editor);
  const auto at = window.bounds_of(*editor)->center();
  window.dispatch_mouse_down({fw::MouseButton::Left, at, {}, 1});
  window.dispatch_mouse_up({fw::MouseButton::Left, at, {}, 1});
  const auto input = view.read(app).practice_input;
  ASSERT_TRUE(pump([&] { return input.read(app).focus_handle().is_focused(window); }, 2000));

  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(pump([&] { return state.read(app).snapshot.recording_phase.kind == Phase::Recording; }, 10000))
      << "holding Right Ctrl never started a dictation";
  ASSERT_TRUE(stand.wait_for_commit(0, 30s)) << "the speech never reached the realtime service";
  ASSERT_TRUE(stand.release_dictation_key());
  const std::string expected = "Processed: " + options.transcript;
  EXPECT_TRUE(pump([&] { return input.read(app).text().find(expected) != std::string::npos; }, 30000))
      << "the practice input holds \"" << input.read(app).text() << "\"";
  EXPECT_TRUE(pump([&] { return state.read(app).snapshot.has_practiced_dictation; }, 10000));
  // The text went to the practice input, not to the other application.
  const auto keys = stand.window().settled_keys();
  ASSERT_TRUE(keys) << "the other application never read its own message";
  EXPECT_TRUE(std::ranges::none_of(*keys, &tavrin_testing::X11TestWindow::KeyRecord::pastes));
  stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 5s);

  // TryPrompt: Alt+Space starts an anchored dictation with the practice
  // prompt, Alt+Space again ends it, and the rewrite lands in its input.
  auto settle = [&] {
    for (int i = 0; i < 20; ++i) {
      app.advance_clock(20ms);
      app.run_until_idle();
      window.draw();
    }
  };
  auto click = [&](const char* id) {
    auto global = window.global_id_for(fw::ElementId(id));
    ASSERT_TRUE(global) << id;
    const auto p = window.bounds_of(*global)->center();
    window.dispatch_mouse_move({p, std::nullopt, {}});
    window.dispatch_mouse_down({fw::MouseButton::Left, p, {}, 1});
    window.dispatch_mouse_up({fw::MouseButton::Left, p, {}, 1});
    settle();
  };
  click("onboarding-continue");
  ASSERT_EQ(view.read(app).shown_step(), OnboardingStep::TryPrompt);
  ASSERT_TRUE(stand.wait_for_state([](const auto& s) { return s.practice_prompt_id.has_value(); }, 5s));
  click("composer-editor");
  const auto prompted = view.read(app).prompt_input;
  ASSERT_TRUE(prompted.read(app).focus_handle().is_focused(window));
  // openbox keeps Alt+Space for its window menu, so the user records Alt+J;
  // the hint follows on the next frame.
  using tavrin_core::shortcut::HotkeyShortcut;
  using tavrin_core::shortcut::ShortcutModifier;
  ASSERT_TRUE(core->set_shortcut(tavrin_core::shortcut::ShortcutKind::AnchoredDictation,
                                 HotkeyShortcut::create("KeyJ", {ShortcutModifier::Alt})));
  ASSERT_TRUE(pump([&] { return state.read(app).settings.shortcuts.anchoredDictation.key == "KeyJ"; }, 5000));
  settle();
  EXPECT_TRUE(std::ranges::any_of(window.scene().primitives(), [](const auto& p) {
    const auto* t = std::get_if<fw::TextPrim>(&p);
    return t && t->text->text() == "J";
  }));
  constexpr std::uint8_t kAlt = 64, kJ = 44;
  constexpr std::uint16_t kAltMask = 8;
  // The listener grabs the new shortcut on its own thread. A probe's short
  // grab can make that grab fail, so the list is handed over again meanwhile.
  ASSERT_TRUE(pump(
      [&] {
        auto taken = stand.display().grab_is_taken(kJ, kAltMask);
        if (taken && *taken) return true;
        tavrin_core::hotkeys::refresh_consumed_shortcuts(core);
        return false;
      },
      10000))
      << "Alt+J was never grabbed";
  auto anchored_shortcut = [&] { ASSERT_TRUE(stand.tap_keys({kAlt, kJ})); };
  anchored_shortcut();
  ASSERT_TRUE(pump([&] { return state.read(app).snapshot.recording_phase.kind == Phase::Recording; }, 10000))
      << "Alt+Space never started the anchored dictation";
  ASSERT_TRUE(stand.wait_for_commit(1, 30s)) << "the speech never reached the realtime service";
  anchored_shortcut();
  EXPECT_TRUE(pump([&] { return prompted.read(app).text().find(expected) != std::string::npos; }, 30000))
      << "the prompt input holds \"" << prompted.read(app).text() << "\"";
  EXPECT_TRUE(pump([&] { return state.read(app).snapshot.has_practiced_prompt; }, 10000));
  EXPECT_EQ(input.read(app).text(), expected) << "the first practice's text stays where it was";
  stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 5s);

  view = {};
  app.close_window(window);
  app.run_until_idle();
  gate->close();
}

}  // namespace
}  // namespace tavrin::features::onboarding
