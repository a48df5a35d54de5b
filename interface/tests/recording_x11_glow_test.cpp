// The edge glow of a real anchored dictation on a private X desktop
// (openbox, xcompmgr, pulseaudio speech, the loopback speech services, the
// real core) in the window manager's recording window: the Continue pill of
// the paused dictation takes the first click after one plain move onto it,
// and the dictation goes on; with another application in front, Escape
// closes the microphone menu and keeps the dictation, and the next Escape
// cancels it.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/x11.h"
#include "core/support/process.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/app/windows.h"
#include "interface/framework/platform_window.h"
#include "interface/theme/theme.h"
#include "interface/ui/menu_list.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_dictation.h"
#include "testing/x11_test_window.h"

namespace tavrin::windows {
namespace {

using namespace std::chrono_literals;
using Phase = tavrin_core::state::RecordingPhase;
using tavrin_testing::X11Dictation;
namespace x11 = tavrin_core::platform::x11;

bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto ran = tavrin_core::support::run_process(argv, {.env = {}, .timeout = 10s});
  return ran && ran->success();
}

TEST(GlowOnX11, ItsPillAndMenuTakeTheFirstClickAndEscapeClosesOnlyTheMenu) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  auto made = X11Dictation::start({});
  ASSERT_TRUE(made) << made.error();
  X11Dictation& stand = **made;
  tavrin_testing::ScopedEnv qpa("QT_QPA_PLATFORM", "xcb");
  // No session bus: nothing may start one that outlives the test.
  tavrin_testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");

  // A compositing manager: the glow covers the screen.
  x11::ConnectionPtr c(xcb_connect(nullptr, nullptr));
  ASSERT_FALSE(x11::connection_error(c.get()));
  auto compositor = tavrin_core::support::ChildProcess::start({"xcompmgr"}, {});
  ASSERT_TRUE(compositor) << compositor.error();
  ASSERT_TRUE(tavrin_testing::eventually(
      [&] {
        auto* r = xcb_get_selection_owner_reply(
            c.get(), xcb_get_selection_owner(c.get(), x11::intern(c.get(), "_NET_WM_CM_S0")), nullptr);
        const bool owned = r && r->owner != XCB_NONE;
        std::free(r);
        return owned;
      },
      10s));

  tavrin::testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  framework::App& app = *h.app;
  app.set_global(theme::Theme::for_appearance(true));
  auto gate = app::PostGate::open(app);
  auto state = state::AppState::create(app, stand.core().shared_from_this(), std::move(stand.events()), gate);
  auto manager = Windows::start(app, state, false);
  auto pump = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return tavrin::testing::process_events_in_time_until(app, done, int(limit.count()));
  };
  auto snapshot = [&] { return stand.core().app_state(); };

  show_main_window(app);
  ASSERT_TRUE(pump([&] {
    const Windows& m = manager.read(app);
    return m.main && m.main->get() && m.main->get()->is_active();
  }));
  // "dictation toggle" starts an anchored dictation; then it is paused.
  stand.core().handle_dictation_request(tavrin_core::shortcut::DictationRequest::Toggle);
  ASSERT_TRUE(
      pump([&] { return snapshot().recording_phase.kind == Phase::Recording && snapshot().is_anchored; }));
  stand.core().toggle_recording_pause();
  ASSERT_TRUE(pump([&] { return snapshot().is_paused; }));
  const Windows& m = manager.read(app);
  framework::Window* w = nullptr;
  // The element `id` of the recording window, shown in full with a click
  // region over its centre.
  auto clickable = [&](const char* id, const char* also) -> std::optional<framework::Bounds> {
    w = m.recording ? m.recording->window.get() : nullptr;
    if (!w || !m.recording->click_regions) return std::nullopt;
    auto at = w->global_id_for(id);
    auto b = at ? w->bounds_of(*at) : std::nullopt;
    if (!b || !w->global_id_for(also)) return std::nullopt;
    for (const auto& r : *m.recording->click_regions)
      if (r.x <= b->center().x && b->center().x < r.x + r.width && r.y <= b->center().y &&
          b->center().y < r.y + r.height)
        return b;
    return std::nullopt;
  };
  auto click = [&](const framework::Bounds& b) {
    const auto origin = w->platform()->bounds().origin;
    return xdotool({"mousemove", std::to_string(int(origin.x + b.center().x)),
                    std::to_string(int(origin.y + b.center().y))}) &&
           xdotool({"click", "1"});
  };
  std::optional<framework::Bounds> pill;
  ASSERT_TRUE(pump([&] {
    return (pill = clickable("dictation-continue", "edge-glow-continue")).has_value();
  })) << "no Continue pill";
  ASSERT_TRUE(pump([&] { return w->x11_window().has_value(); }));
  ASSERT_TRUE(click(*pill));
  EXPECT_TRUE(pump([&] { return !snapshot().is_paused; })) << "the first click did not resume the dictation";
  EXPECT_EQ(snapshot().recording_phase.kind, Phase::Recording);

  // Another application in front (a window of another process's), the
  // microphone menu open: Escape closes the menu and the dictation goes on;
  // the next Escape cancels it.
  auto other = tavrin_testing::X11TestWindow::create(std::getenv("DISPLAY"),
                                                     {.instance = "other",
                                                      .class_name = "Other",
                                                      .title = "Other",
                                                      .pid = static_cast<std::uint32_t>(compositor->pid())});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->activate());
  std::optional<framework::Bounds> mic;
  ASSERT_TRUE(pump([&] {
    return (mic = clickable("anchored-microphone", "anchored-microphone")).has_value();
  })) << "no microphone button";
  ASSERT_TRUE(click(*mic));
  // Open and drawn, where the desktop's Escape finds it.
  ASSERT_TRUE(pump([&] { return ui::menu_list::open_menu(app) && w->global_id_for("menu"); })) << "no menu";
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(pump([&] { return ui::menu_list::open_menu(app) == nullptr; })) << "Escape left the menu open";
  EXPECT_EQ(snapshot().recording_phase.kind, Phase::Recording);
  // Straight after: the window may not have drawn without the menu yet.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(pump([&] { return snapshot().recording_phase.kind == Phase::Idle; }, 60s));
  pump([&] { return !state.read(app).loading(); }, 10s);
  for (auto* open : app.windows()) app.close_window(*open);
  app.run_until_idle();
  gate->close();
  compositor->stop();
}

}  // namespace
}  // namespace tavrin::windows
