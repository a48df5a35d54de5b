// The anchored microphone button on the real device list: a private
// pulseaudio daemon offers two sources, the ALSA configuration names one as
// "default" and the other as "pulse", the core lists them, and choosing one
// in the button's menu changes the microphone of the next dictation.

#include <gtest/gtest.h>

#include <algorithm>

#include "interface/features/recording/anchored/mic_button.h"
#include "interface/tests/recording_fixture.h"
#include "testing/alsa_config.h"
#include "testing/pulseaudio.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using anchored::mic_button::MicrophoneButton;

// The order of the locals matters: the daemon runs and the ALSA configuration is in place before
// the stand starts the core that lists devices, and destruction runs the other way round, so the
// stand goes first.
TEST(MicrophoneButton, NamesTheNextDictationsMicrophoneAndSwitchesIt) {
  if (auto why = tavrin_testing::PulseAudioServer::unavailable()) GTEST_SKIP() << *why;
  auto pulse = tavrin_testing::PulseAudioServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  // In ALSA configuration the "!" replaces an existing definition instead of merging with it,
  // which is needed because this text is laid over the system's own. Each name points at the
  // monitor source of a different sink, so the two entries are different inputs.
  tavrin_testing::AlsaConfig alsa(
      "pcm.!default { type pulse device \"stereo_sink.monitor\" }\n"
      "pcm.!pulse { type pulse device \"mono_sink.monitor\" }\n",
      tavrin_testing::AlsaConfig::Placement::OnTopOfSystem);
  testing::RecordingStand s;
  s.state.update(s.app(),
                 [](state::AppState& a, Context<state::AppState>& cx) { a.refresh_audio_devices(cx); });
  // The list arrives some time after the refresh, so the test pumps until both ids are present.
  // Loading must have ended too, because the window below builds the button from the same state's
  // settings and commands.
  ASSERT_TRUE(s.pump(
      [&] {
        const auto& mics = s.state.read(s.app()).microphones;
        auto has = [&](const char* id) {
          return std::any_of(mics.begin(), mics.end(), [&](const auto& d) { return d.id == id; });
        };
        return has("default") && has("pulse") && !s.state.read(s.app()).loading();
      },
      20s));

  ui::popover::AnchorBounds anchor;
  WindowOptions o;
  o.bounds = {{0, 0}, {280, 240}};
  o.headless = true;
  auto& w = s.app().open_window(o, [&](Window& win, App& app) -> AnyElement {
    const auto& a = s.state.read(app);
    auto root = div().size_full().relative_pos();
    // With its top at 200 in a window 240 high, the button has room above it for the menu, which
    // is asked to open on that side.
    root.add_child(div().absolute().left(px(126)).top(px(200)).child(MicrophoneButton{
        a.microphones, a.settings.selectedMicrophoneId, anchor, a.settings_commands, ui::menu::Side::Above}
                                                                         .render(win, app)));
    if (auto menu = ui::menu_list::layer(win, app)) root.add_child(std::move(*menu));
    return root;
  });
  // Draws first, so that the accessibility nodes come from the present state; an empty string
  // means no node has that label.
  auto named = [&]() -> std::string {
    w.draw();
    for (const auto& n : w.accessibility_nodes())
      if (n.props.label == "Microphone") return n.props.value;
    return "";
  };
  // No choice yet: the system's default input.
  EXPECT_FALSE(s.state.read(s.app()).settings.selectedMicrophoneId);
  EXPECT_EQ(named(), "default");

  auto open_menu = [&] {
    // The button's bounds exist only once it has been drawn, which the call to named() before this
    // has done.
    const Point at = w.bounds_of(*w.global_id_for("anchored-microphone"))->center();
    w.dispatch_mouse_move({at, std::nullopt, {}});
    w.draw();
    w.dispatch_mouse_down({MouseButton::Left, at, {}, 1});
    w.draw();
    w.dispatch_mouse_up({MouseButton::Left, at, {}, 1});
    w.draw();
    w.draw();
    return ui::menu_list::open_menu(s.app());
  };
  auto menu = open_menu();
  ASSERT_TRUE(menu);
  // It opens above the button.
  auto menu_box = w.bounds_of(*w.global_id_for("menu"));
  ASSERT_TRUE(menu_box);
  // The button's top is 200 and the gap 4, so the menu may reach down to 196, with half a pixel of
  // tolerance.
  EXPECT_LE(menu_box->bottom(), 200 - 4 + 0.5f);
  const auto& entries = menu->entries;
  auto pulse_entry =
      std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.label == "pulse"; });
  ASSERT_NE(pulse_entry, entries.end());
  EXPECT_FALSE(pulse_entry->checked);
  // A row's element id carries its position among the entries, so the position found by label
  // leads to the row to click.
  const auto index = static_cast<std::size_t>(pulse_entry - entries.begin());
  w.draw();
  const Point row = w.bounds_of(*w.global_id_for(ElementId("menu-item", index)))->center();
  w.dispatch_mouse_move({row, std::nullopt, {}});
  w.draw();
  w.dispatch_mouse_down({MouseButton::Left, row, {}, 1});
  w.draw();
  w.dispatch_mouse_up({MouseButton::Left, row, {}, 1});
  w.draw();

  // The core saved the choice and published it; the button follows.
  ASSERT_TRUE(s.pump([&] { return s.state.read(s.app()).settings.selectedMicrophoneId == "pulse"; }));
  // The published state and the core's own settings are checked separately: the first drives the
  // button, the second is what was saved.
  EXPECT_EQ(s.core->get_settings().selectedMicrophoneId, "pulse");
  EXPECT_EQ(named(), "pulse");
  menu = open_menu();
  ASSERT_TRUE(menu);
  // Separators and disabled entries carry no choice and are skipped. Among the rest "pulse" alone
  // may be checked, so "default" must have none.
  for (const auto& e : menu->entries) {
    if (!e.is_separator() && e.enabled) {
      EXPECT_EQ(e.checked, e.label == "pulse") << e.label;
    }
  }
  ui::menu_list::close(w, s.app());
  s.app().close_window(w);
}

}  // namespace
}  // namespace tavrin::features::recording
