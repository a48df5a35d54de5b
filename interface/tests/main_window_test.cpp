// The main window's root view on a real core: its options, the onboarding
// and main content swap, the settings dialog as a modal following
// settings_open, Tab focus, and the gallery of the whole window.
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/features/main_window/update_row.h"
#include "interface/tests/main_window_fixture.h"
#include "interface/ui/button.h"

namespace tavrin::features::main_window {
namespace {

using namespace framework;
using testing::MainWindowFixture;

// Stand-ins for the views other features give the window.
struct Hosted {
  std::string id;
  AnyElement render(Window& w, Context<Hosted>& cx) {
    return div()
        .id(ElementId(id))
        .w(px(320))
        .h(px(200))
        .p(px(24))
        .child(ui::button(ElementId(id + "-button"), "Done", true, w, cx.app()).w(px(80)).h(px(30)));
  }
};
HostedBuilder hosted_builder(std::string id, int* made) {
  return [id, made](const Entity<state::AppState>&, Window&, App& app) {
    ++*made;
    return hosted(app.new_entity<Hosted>(Hosted{id}));
  };
}

struct MainWindowView : ::testing::Test, MainWindowFixture {
  int settings_made = 0, onboarding_made = 0;
  const MainWindow& main_view() { return main.read(app()); }
  void set_settings_open(bool open) {
    state.update(app(), [open](state::AppState& s, Context<state::AppState>& cx) {
      s.settings_open = open;
      cx.notify();
    });
    settle();
  }
};

TEST(MainWindowOptions, SizeMinimumAndDecorationsFollowTheState) {
  PlatformDisplay display;
  display.bounds = {{0, 0}, {1920, 1080}};
  display.visible_bounds = {{0, 30}, {1920, 1050}};
  const auto main = window_options(false, false, display);
  EXPECT_EQ(main.bounds, (Bounds{{335, 145}, {1250, 820}}));
  EXPECT_EQ(main.minimum_size, (Size{700, 550}));
  EXPECT_EQ(main.title, "Tavrin");
  EXPECT_EQ(main.app_id, "app.tavrin.Tavrin");
  EXPECT_FALSE(main.server_decorations);
  EXPECT_EQ(main.kind, WindowKind::Normal);
  EXPECT_TRUE(main.focus && main.show && main.resizable && main.minimizable && main.movable);
  EXPECT_EQ(window_options(true, false, display).bounds.size, (Size{900, 700}));
  EXPECT_TRUE(window_options(false, true, display).server_decorations);
  // A display smaller than the window: the window fits its work area, and
  // never shrinks below its minimum.
  struct Case {
    Size area;
    Size main, onboarding;
  };
  for (const Case& c : std::vector<Case>{{{1280, 770}, {1250, 770}, {900, 700}},
                                         {{1024, 768}, {1024, 768}, {900, 700}},
                                         {{800, 600}, {800, 600}, {800, 600}},
                                         {{640, 480}, {700, 550}, {700, 550}}}) {
    display.visible_bounds = {{0, 30}, c.area};
    const auto fitted = window_options(false, false, display);
    EXPECT_EQ(fitted.bounds.size, c.main) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(window_options(true, false, display).bounds.size, c.onboarding)
        << c.area.width << "x" << c.area.height;
    EXPECT_EQ(fitted.bounds.origin.y, 30 + std::max(0.0f, (c.area.height - c.main.height) / 2));
  }
}

TEST_F(MainWindowView, OnboardingIsShownUntilItIsCompleteThenTheMainContent) {
  install_views(app(), {{}, hosted_builder("onboarding", &onboarding_made)});
  ASSERT_TRUE(s().snapshot.is_onboarding);
  open_window({900, 700});
  EXPECT_TRUE(main_view().showing_onboarding());
  EXPECT_TRUE(bounds("onboarding"));
  EXPECT_FALSE(bounds("main-content"));
  // A navigation while onboarding opens settings only.
  navigate(app(), WindowHandle(*w), {"T-1", true, 3});
  settle();
  EXPECT_TRUE(s().settings_open);
  EXPECT_TRUE(main_view().settings_shown());
  set_settings_open(false);
  rest();

  ASSERT_TRUE(core->complete_onboarding());
  ASSERT_TRUE(pump([&] { return !s().snapshot.is_onboarding; }));
  settle();
  EXPECT_FALSE(main_view().showing_onboarding());
  EXPECT_FALSE(bounds("onboarding"));
  EXPECT_TRUE(bounds("main-content"));
  EXPECT_EQ(onboarding_made, 1);
}

TEST_F(MainWindowView, WithoutAnOnboardingViewTheMainContentIsShown) {
  ASSERT_TRUE(s().snapshot.is_onboarding);
  open_window();
  EXPECT_FALSE(main_view().showing_onboarding());
  EXPECT_TRUE(bounds("main-content"));
}

TEST_F(MainWindowView, SettingsOpenAsAModalAndCloseWithTheirAnimation) {
  install_views(app(), {hosted_builder("settings", &settings_made), {}});
  open_window();
  click("sidebar-settings");
  EXPECT_TRUE(s().settings_open);
  EXPECT_TRUE(main_view().settings_shown());
  EXPECT_TRUE(main_view().modal_focus().contains_focused(*w));
  rest();
  EXPECT_TRUE(bounds("settings"));
  EXPECT_TRUE(bounds("modal-titlebar-drag-area"));
  EXPECT_EQ(bounds("modal-titlebar-drag-area")->size.height, 40);

  // Escape: the flag clears, the frame takes the focus, the card springs shut.
  EXPECT_TRUE(key("escape"));
  EXPECT_FALSE(s().settings_open);
  EXPECT_TRUE(main_view().settings_closing());
  EXPECT_TRUE(view().focus_handle().is_focused(*w));
  // Asked for again while closing: the same dialog comes back.
  advance(0.05);
  set_settings_open(true);
  EXPECT_FALSE(main_view().settings_closing());
  EXPECT_EQ(settings_made, 1);
  EXPECT_TRUE(main_view().modal_focus().contains_focused(*w));
  // A second escape during the close is one close.
  key("escape");
  key("escape");
  rest();
  EXPECT_FALSE(main_view().settings_shown());
  EXPECT_FALSE(bounds("settings"));
  EXPECT_FALSE(bounds("modal-titlebar-drag-area"));
  set_settings_open(true);
  EXPECT_EQ(settings_made, 2);
}

TEST_F(MainWindowView, FocusLetGoInsideTheSettingsDialogStaysInIt) {
  install_views(app(), {hosted_builder("settings", &settings_made), {}});
  open_window();
  set_settings_open(true);
  rest();
  key("tab");
  ASSERT_TRUE(main_view().modal_focus().contains_focused(*w));
  w->blur();
  settle();
  EXPECT_TRUE(main_view().modal_focus().contains_focused(*w));
}

TEST_F(MainWindowView, TabAndShiftTabMoveThroughTheWindow) {
  open_window();
  rest();
  std::vector<std::uint64_t> forward;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(key("tab"));
    ASSERT_TRUE(w->focused());
    forward.push_back(*w->focused());
  }
  EXPECT_NE(forward[0], forward[1]);
  EXPECT_NE(forward[1], forward[2]);
  EXPECT_TRUE(key("shift-tab"));
  EXPECT_EQ(w->focused(), forward[2]);
  EXPECT_TRUE(key("shift-tab"));
  EXPECT_EQ(w->focused(), forward[1]);
  // "enter" on a focused row is the toolkit button's; the focus stays in the frame.
  EXPECT_TRUE(view().focus_handle().contains_focused(*w));
}

TEST_F(MainWindowView, TheTopStripDragsTheWindowAndHeadlessWindowsDrawNoCaption) {
  open_window();
  const auto strip = bounds("titlebar-drag-area");
  ASSERT_TRUE(strip);
  EXPECT_EQ(*strip, (Bounds{{0, 0}, {1250, 40}}));
  EXPECT_EQ(w->window_control_area_at({600, 20}), WindowControlArea::Drag);
  // The harness's windows say their decorations are the system's.
  EXPECT_FALSE(bounds("Close"));
}

// The whole window for the gallery as it opens on the desktop (drawing its
// own caption and frame), light and dark at scale 1 and 2.
void window_gallery(MainWindowFixture& f, const std::string& name, Size size,
                    const std::function<void(Window&, const Entity<MainWindow>&)>& prepare = {}) {
  const auto dir = std::filesystem::path(testing::kBuildDir) / "gallery";
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true})
    for (int scale : {1, 2}) {
      const auto theme = theme::Theme::for_appearance(dark);
      Entity<MainWindow> main;
      WindowOptions options;
      options.bounds = {{0, 0}, size};
      options.headless = true;
      options.server_decorations = false;
      options.scale_factor = static_cast<float>(scale);
      auto& w = f.app().open_window(options, [&](Window& w, App& app) -> AnyElement {
        if (!main) {
          main = MainWindow::create(false, f.state, w, app);
          // The view installs the desktop's appearance; the picture wants its own.
          app.set_global(theme);
        }
        return view(main);
      });
      w.draw();
      if (prepare) {
        prepare(w, main);
        w.draw();
      }
      const auto file = dir / (name + (dark ? "-dark@" : "-light@") + std::to_string(scale) + "x.png");
      EXPECT_TRUE(w.render_to_image()->image().save(QString::fromStdString(file.string()), "PNG")) << file;
      f.app().close_window(w);
      f.app().run_until_idle();
    }
  f.app().set_global(theme::Theme::for_appearance(false));
}

TEST_F(MainWindowView, Gallery) {
  auto shot = [&](const std::string& name, Size size) { window_gallery(*this, name, size); };
  core->set_main_sidebar_layout(224, false);
  shot("main_window", {1250, 820});
  shot("main_window-small", {700, 550});
  core->set_main_sidebar_layout(224, true);
  shot("main_window-collapsed", {1250, 820});
  core->set_main_sidebar_layout(224, false);
  // Control held: the rows' shortcut hints fade in.
  window_gallery(*this, "main_window-shortcut-hints", {1250, 820}, [&](Window& w, const Entity<MainWindow>&) {
    w.dispatch_modifiers({.control = true});
    for (int i = 0; i < 12; ++i) {
      app().advance_clock(std::chrono::milliseconds(100));
      app().run_until_idle();
      w.draw();
    }
  });
  // A page's toast over the page, centred at the top.
  window_gallery(*this, "main_window-toast", {1250, 820}, [&](Window&, const Entity<MainWindow>& main) {
    main.read(app()).main_content()->update(
        app(), [](MainContentView& v, Context<MainContentView>& cx) { v.show_toast("Prompt saved", cx); });
    app().run_until_idle();
  });
  using tavrin_core::state::UpdateState;
  const std::vector<std::pair<std::string, std::function<void(tavrin_core::state::AppStateSnapshot&)>>>
      updates = {
          {"ready", [](auto& s) { s.update = UpdateState::ready("1.1.0"); }},
          {"blocked",
           [](auto& s) {
             s.update = UpdateState::ready("1.1.0");
             s.recording_phase = tavrin_core::state::RecordingPhase::Recording;
           }},
          {"installing",
           [](auto& s) {
             s.recording_phase = {};
             s.update = UpdateState::installing("1.1.0");
           }},
          {"failed", [](auto& s) { s.update = UpdateState::failed("The download could not be verified."); }},
      };
  for (const auto& [what, change] : updates) {
    set_snapshot(change);
    shot("main_window-update-" + what, {1250, 820});
  }
  // Wide enough for the "Ctrl+R" key cap beside the title.
  set_snapshot([](auto& s) { s.update = UpdateState::ready("1.1.0"); });
  core->set_main_sidebar_layout(300, false);
  shot("main_window-update-ready-wide", {1250, 820});
}

}  // namespace
}  // namespace tavrin::features::main_window
