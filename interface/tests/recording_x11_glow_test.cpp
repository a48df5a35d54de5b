// The edge glow of a real anchored dictation on a private X desktop
// (openbox, xcompmgr, pulseaudio speech, the loopback speech services, the
// real core) in the window manager's recording window: the Continue pill of
// the paused dictation takes the first click after one plain move onto it,
// and the dictation goes on.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/app/core.h"
#include "core/platform/x11.h"
#include "core/support/process.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/app/windows.h"
#include "interface/framework/platform_window.h"
#include "interface/theme/theme.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_dictation.h"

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

TEST(GlowOnX11, TheContinuePillTakesTheFirstClickAfterOnePlainMoveOntoIt) {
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
  std::optional<framework::Bounds> pill;
  ASSERT_TRUE(pump([&] {
    w = m.recording ? m.recording->window.get() : nullptr;
    if (!w) return false;
    auto id = w->global_id_for("dictation-continue");
    pill = id ? w->bounds_of(*id) : std::nullopt;
    // Shown in full, and its region takes clicks.
    if (!pill || !m.recording->click_regions) return false;
    for (const auto& r : *m.recording->click_regions)
      if (r.x <= pill->center().x && pill->center().x < r.x + r.width && r.y <= pill->center().y &&
          pill->center().y < r.y + r.height)
        return w->bounds_of(*w->global_id_for("edge-glow-continue")).has_value();
    return false;
  })) << "no Continue pill";
  ASSERT_TRUE(pump([&] { return w->x11_window().has_value(); }));
  const auto origin = w->platform()->bounds().origin;
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(int(origin.x + pill->center().x)),
                       std::to_string(int(origin.y + pill->center().y))}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  EXPECT_TRUE(pump([&] { return !snapshot().is_paused; })) << "the first click did not resume the dictation";
  EXPECT_EQ(snapshot().recording_phase.kind, Phase::Recording);

  stand.core().handle_dictation_request(tavrin_core::shortcut::DictationRequest::Toggle);
  EXPECT_TRUE(pump([&] { return snapshot().recording_phase.kind == Phase::Idle; }, 60s));
  pump([&] { return !state.read(app).loading(); }, 10s);
  for (auto* open : app.windows()) app.close_window(*open);
  app.run_until_idle();
  gate->close();
  compositor->stop();
}

}  // namespace
}  // namespace tavrin::windows
