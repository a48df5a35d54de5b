// The application's own windows on Xvfb with openbox: the recording window
// and the toast as the production views draw them, read back from the
// root's pixels without and with a compositing manager (xcompmgr); the
// windows' class; the main window brought back from its icon.
#include <QImage>
#include <filesystem>

#include "core/support/process.h"
#include "interface/tests/panel_x11_fixture.h"
#include "interface/ui/menu_list.h"

namespace tavrin::windows::testing {
namespace {

class PanelX11Views : public PanelOnX11 {
 protected:
  static void SetUpTestSuite() { start_display("1"); }
  Views window_views() override { return production_views(); }
  void SetUp() override {
    PanelOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_workarea({0, 0, 1280, 760});
  }
  // A plain white window over the whole screen, below the panels, that no
  // window manager frames: what shows through them is white.
  void cover_screen_white() {
    white = xcb_generate_id(c());
    const std::uint32_t values[] = {xcb_setup_roots_iterator(xcb_get_setup(c())).data->white_pixel, 1};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, white, root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c(), white);
    round_trip();
  }
  void TearDown() override {
    if (white) xcb_destroy_window(c(), white);
    PanelOnX11::TearDown();
  }
  static constexpr int kWidth = 1280, kHeight = 800;

  // The X server's pixels on the root over a rectangle, as 0xRRGGBB.
  std::optional<std::vector<std::uint32_t>> root_pixels(const DeviceRect& r) {
    auto* reply =
        xcb_get_image_reply(c(),
                            xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(r.x),
                                          static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                                          static_cast<uint16_t>(r.height), ~0u),
                            nullptr);
    if (!reply) return std::nullopt;
    std::vector<std::uint32_t> out;
    if (reply->depth == 24 && xcb_get_image_data_length(reply) == r.width * r.height * 4) {
      out.resize(static_cast<std::size_t>(r.width * r.height));
      std::memcpy(out.data(), xcb_get_image_data(reply), out.size() * 4);
      for (auto& p : out) p &= 0xffffff;
    }
    std::free(reply);
    if (out.empty()) return std::nullopt;
    return out;
  }

  // What the root shows over a window, against what the window drew.
  struct Look {
    int drawn = 0;          // pixels the window drew at least half opaque
    int black_undrawn = 0;  // pixels turned black where it drew less
    int covered_empty = 0;  // pixels changed where it drew nothing
  };
  std::optional<Look> look(framework::Window& w) {
    auto g = geometry(x11_id(w));
    if (!g || g->width == 0 || g->height == 0 || g->x < 0 || g->y < 0 || g->x + g->width > kWidth ||
        g->y + g->height > kHeight)
      return std::nullopt;
    const QImage drawn = w.render_to_image()->image();
    if (drawn.width() != g->width || drawn.height() != g->height) return std::nullopt;
    auto pixels = root_pixels(*g);
    if (!pixels) return std::nullopt;
    auto is_black = [](std::uint32_t p) {
      return ((p >> 16) & 0xff) < 48 && ((p >> 8) & 0xff) < 48 && (p & 0xff) < 48;
    };
    Look l;
    for (int y = 0; y < g->height; ++y)
      for (int x = 0; x < g->width; ++x) {
        const int alpha = qAlpha(drawn.pixel(x, y));
        const std::uint32_t now = (*pixels)[static_cast<std::size_t>(y * g->width + x)];
        if (alpha >= 128) ++l.drawn;
        if (alpha < 128 && is_black(now)) ++l.black_undrawn;
        if (alpha == 0 && now != 0xffffff) ++l.covered_empty;
      }
    return l;
  }
  // The screen shows the window's drawing, and the white below through the rest.
  bool see_through(framework::Window& w) {
    auto l = look(w);
    last_look = l.value_or(Look{-1, -1, -1});
    return l && l->drawn > 0 && l->black_undrawn == 0 && l->covered_empty == 0;
  }
  std::string told() const {
    return "drawn " + std::to_string(last_look.drawn) + ", black where less is drawn " +
           std::to_string(last_look.black_undrawn) + ", changed where nothing is drawn " +
           std::to_string(last_look.covered_empty);
  }

  bool whole_window_shown(framework::Window& w) {
    auto g = geometry(x11_id(w));
    return g && bounding_shape(x11_id(w)) == std::vector<DeviceRect>{{0, 0, g->width, g->height}};
  }

  bool composited() {
    auto* r = xcb_get_selection_owner_reply(
        c(), xcb_get_selection_owner(c(), x11::intern(c(), "_NET_WM_CM_S0")), nullptr);
    const bool owned = r && r->owner != XCB_NONE;
    std::free(r);
    return owned;
  }
  // xcompmgr on the display, once it owns the compositing selection.
  std::optional<tavrin_core::support::ChildProcess> start_compositor() {
    auto p = tavrin_core::support::ChildProcess::start({"xcompmgr"}, {});
    EXPECT_TRUE(p) << (p ? "" : p.error());
    if (!p) return std::nullopt;
    EXPECT_TRUE(tavrin_testing::eventually([&] { return composited(); }, 10s));
    return std::move(*p);
  }

  // The window the case opens, once it is at its final place.
  framework::Window* open(const std::string& which) {
    if (which == "dictation strip") {
      core->update_state([](tavrin_core::state::AppStateSnapshot& s) {
        s.recording_phase = tavrin_core::state::RecordingPhase::Recording;
      });
      core->show_recording_panel(false);
    } else if (which == "pending paste") {
      core->show_pending_paste("Meeting moved to 3 pm.", "meeting moved to three pm");
    } else {
      core->toast("Latest transcription copied", events::ToastKind::Success);
    }
    const bool toast = which == "toast";
    framework::Window* w = nullptr;
    EXPECT_TRUE(pump_until([&] {
      w = toast ? (m().toast ? m().toast->get() : nullptr)
                : (m().recording ? m().recording->window.get() : nullptr);
      return w && geometry(x11_id(*w)).has_value();
    }));
    return w;
  }

  void save_root(const std::string& name) {
    const auto dir = std::filesystem::path(::tavrin::testing::kBuildDir) / "x11-screens";
    std::filesystem::create_directories(dir);
    (void)display()->run({"import", "-window", "root", (dir / (name + ".png")).string()});
  }

  Look last_look;
  xcb_window_t white = 0;
};

// The window's WM_STATE: 1 normal, 3 iconic; 0 when it has none.
std::uint32_t wm_state(xcb_connection_t* c, std::uint32_t window) {
  auto bytes = x11::property(c, window, "WM_STATE");
  std::uint32_t state = 0;
  if (bytes && bytes->size() >= 4) std::memcpy(&state, bytes->data(), 4);
  return state;
}

const char* const kCases[] = {"dictation strip", "pending paste", "toast"};

TEST_F(PanelX11Views, WithoutACompositingManagerPanelWindowsShowOnlyWhatTheyDraw) {
  cover_screen_white();
  ASSERT_FALSE(composited());
  for (const std::string which : kCases) {
    SCOPED_TRACE(which);
    framework::Window* w = open(which);
    ASSERT_TRUE(w);
    if (which == "dictation strip") {
      ASSERT_EQ(m().recording->layout.kind, events::PanelLayout::Kind::EdgeGlow);
    }
    // The toast lives two seconds: long enough for its card to settle.
    EXPECT_TRUE(pump_until([&] { return see_through(*w); }, which == "toast" ? 1900 : 5000)) << told();
    save_root("no-compositor-" + which);
    EXPECT_FALSE(whole_window_shown(*w));
    if (which == "dictation strip") core->emit(events::HideRecordingPanel{});
    if (which == "pending paste") core->dismiss_pending_paste();
    ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
  }
}

TEST_F(PanelX11Views, WithACompositingManagerTheyAreSeeThroughAndItsComingAndGoingIsFollowed) {
  cover_screen_white();
  auto compositor = start_compositor();
  ASSERT_TRUE(compositor);
  for (const std::string which : kCases) {
    SCOPED_TRACE(which);
    framework::Window* w = open(which);
    ASSERT_TRUE(w);
    EXPECT_TRUE(
        pump_until([&] { return whole_window_shown(*w) && see_through(*w); }, which == "toast" ? 1900 : 5000))
        << told();
    save_root("xcompmgr-" + which);
    if (which != "pending paste") {
      if (which == "dictation strip") core->emit(events::HideRecordingPanel{});
      ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
      continue;
    }
    // The compositing manager goes while the panel is shown, and comes back.
    compositor->stop();
    ASSERT_TRUE(tavrin_testing::eventually([&] { return !composited(); }, 10s));
    EXPECT_TRUE(pump_until([&] { return !whole_window_shown(*w) && see_through(*w); })) << told();
    compositor = start_compositor();
    ASSERT_TRUE(compositor);
    EXPECT_TRUE(pump_until([&] { return whole_window_shown(*w) && see_through(*w); })) << told();
    core->dismiss_pending_paste();
    ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
  }
  compositor->stop();
  ASSERT_TRUE(tavrin_testing::eventually([&] { return !composited(); }, 10s));
}

TEST_F(PanelX11Views, EveryWindowIsOfTheApplicationsClass) {
  show_main_window(app());
  core->toast("Latest transcription copied", events::ToastKind::Success);
  ASSERT_TRUE(pump_until([&] {
    return m().main && m().main->get() && m().main->get()->is_visible() && m().toast && m().toast->get();
  }));
  for (framework::Window* w : {m().main->get(), m().toast->get()}) {
    auto ran = tavrin_core::support::run_process({"xprop", "-id", std::to_string(x11_id(*w)), "WM_CLASS"},
                                                 {.env = {}, .timeout = 10s});
    ASSERT_TRUE(ran && ran->success());
    EXPECT_EQ(ran->out, "WM_CLASS(STRING) = \"app.tavrin.Tavrin\", \"app.tavrin.Tavrin\"\n");
  }
}

TEST_F(PanelX11Views, GoingToATranscriptionRestoresAndRaisesTheMinimisedMainWindow) {
  show_main_window(app());
  ASSERT_TRUE(pump_until([&] { return m().main && m().main->get() && m().main->get()->is_visible(); }));
  framework::Window& w = *m().main->get();
  const std::uint32_t id = x11_id(w);
  auto active = [&] {
    auto property = x11::property(c(), root, "_NET_ACTIVE_WINDOW");
    std::uint32_t active_id = 0;
    if (property && property->size() >= 4) std::memcpy(&active_id, property->data(), 4);
    return active_id;
  };
  // Shown and activated, as the server and the window itself see it: Qt
  // asks again for an activation it requested before it saw the window
  // mapped, and that request would undo the minimising.
  ASSERT_TRUE(pump_until([&] { return wm_state(c(), id) == 1 && active() == id && w.is_active(); }));
  w.minimize();
  ASSERT_TRUE(pump_until([&] { return wm_state(c(), id) == 3 && !w.is_visible(); })) << wm_state(c(), id);
  // The user goes on in another application, then presses "Go to
  // transcription" on the error card.
  auto& other = underneath();
  ASSERT_TRUE(click_at(300, 300));
  ASSERT_EQ(other.wait_for_clicks(1).size(), 1u);
  core->show_main_window(
      events::MainWindowTarget{.transcription_id = "t-1", .open_settings = false, .page = 1});
  EXPECT_TRUE(pump_until([&] { return wm_state(c(), id) == 1 && active() == id && w.is_visible(); }))
      << "WM_STATE " << wm_state(c(), id) << ", shown " << w.is_visible() << ", active " << active();
}

TEST_F(PanelX11Views, TheGlowsMicrophoneButtonTakesTheFirstClickOfAPointerThatDidNotMoveInIt) {
  auto compositor = start_compositor();
  ASSERT_TRUE(compositor);
  ASSERT_TRUE(warp_pointer(40, 40));
  core->update_state([](tavrin_core::state::AppStateSnapshot& s) {
    s.recording_phase = tavrin_core::state::RecordingPhase::Recording;
    s.is_anchored = true;
  });
  framework::Window* w = nullptr;
  std::optional<framework::Bounds> button;
  auto open_glow = [&] {
    core->show_recording_panel(false);
    return pump_until([&] {
      w = m().recording ? m().recording->window.get() : nullptr;
      if (!w || geometry(x11_id(*w)) != DeviceRect{0, 0, kWidth, kHeight}) return false;
      auto id = w->global_id_for("anchored-microphone");
      button = id ? w->bounds_of(*id) : std::nullopt;
      return button && !input_shape(x11_id(*w)).empty();
    });
  };
  ASSERT_TRUE(open_glow());
  const int x = int(button->center().x), y = int(button->center().y);
  core->emit(events::HideRecordingPanel{});
  ASSERT_TRUE(pump_until([&] { return app().windows().empty(); }));
  // The pointer rests where the button comes: it enters without moving.
  ASSERT_TRUE(warp_pointer(x, y));
  ASSERT_TRUE(open_glow());
  EXPECT_TRUE(pump_until([&] { return w->shows_tooltip(); }));
  ASSERT_TRUE(display()->xdotool({"click", "1"}));
  EXPECT_TRUE(pump_until([&] { return ui::menu_list::open_menu(app()) != nullptr; }));
  compositor->stop();
}

TEST_F(PanelX11Views, ThePendingPasteWindowHasTheSizeItsLayoutNeeds) {
  // Opened at its first size (320 by 264), which is less than the editor,
  // the dismiss row and the stage's padding take.
  core->show_pending_paste("Meeting moved to 3 pm.", "meeting moved to three pm");
  framework::Window* w = nullptr;
  std::optional<framework::Bounds> box, dismiss;
  ASSERT_TRUE(pump_until([&] {
    w = m().recording ? m().recording->window.get() : nullptr;
    if (!w) return false;
    auto g = geometry(x11_id(*w));
    auto box_id = w->global_id_for("recording-panel");
    auto dismiss_id = w->global_id_for("recording-dismiss");
    box = box_id ? w->bounds_of(*box_id) : std::nullopt;
    dismiss = dismiss_id ? w->bounds_of(*dismiss_id) : std::nullopt;
    // Settled: the window has the reported size and the view fills it.
    return g && box && dismiss && g->width == int(m().recording->layout.width) &&
           g->height == int(m().recording->layout.height) && w->viewport_size().height == float(g->height) &&
           box->size.height > 100;
  }));
  // The stage's top padding (24 - 18) and the dismiss row (32) stay above the
  // box, and the stage's bottom padding (24 + 18) below it.
  EXPECT_FLOAT_EQ(box->origin.y, 6 + 32);
  EXPECT_FLOAT_EQ(w->viewport_size().height, box->origin.y + box->size.height + 42);
  EXPECT_LT(dismiss->origin.y + dismiss->size.height, box->origin.y);
  EXPECT_GE(w->viewport_size().height, 264);
}

}  // namespace
}  // namespace tavrin::windows::testing
