// Layer-shell windows read through AT-SPI as a screen reader reads them:
// headless sway shows them, a private session bus carries the accessibility
// bus and its registry, and pyatspi in a child process finds the window
// among the application's others, reads where it lies and presses a button
// while this process, a native Wayland client, pumps its events.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <fstream>

#include "core/support/process.h"
#include "interface/framework/platform_window.h"
#include "interface/tests/atspi_fixture.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wayland_display.h"

namespace tavrin::framework {
namespace {

using tavrin::testing::atspi::Desktop;
using tavrin::testing::atspi::lines_of;
using tavrin::testing::atspi::listed;
using tavrin::testing::atspi::read_file;
using tavrin_core::support::ChildProcess;

class LayerSurfaceOnAtSpi : public ::testing::Test {
 protected:
  // Before the Qt application: its platform and accessibility start once.
  static void SetUpTestSuite() {
    sway().start();
    if (!sway()) return;
    desktop() = Desktop::start_buses(why());
    if (!desktop()) return;
    desktop()->set("QT_QPA_PLATFORM", "wayland");
    desktop()->set("WAYLAND_DISPLAY", sway()->socket());
  }
  static void TearDownTestSuite() {
    delete QCoreApplication::instance();
    desktop().reset();
    sway().stop();
  }
  void SetUp() override {
    if (!sway()) GTEST_SKIP() << "no headless sway: " << sway().why();
    if (!desktop()) GTEST_SKIP() << "no accessibility desktop: " << why();
    h = std::make_unique<testing::InterfaceHarness>();
    if (QGuiApplication::platformName() != "wayland")
      GTEST_SKIP() << "Qt has no wayland platform (qt6-wayland)";
  }
  static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway>& sway() {
    static tavrin_testing::SuiteFixture<tavrin_testing::HeadlessSway> fixture;
    return fixture;
  }
  static std::unique_ptr<Desktop>& desktop() {
    static std::unique_ptr<Desktop> d;
    return d;
  }
  static std::string& why() {
    static std::string w;
    return w;
  }

  std::unique_ptr<testing::InterfaceHarness> h;
};

TEST_F(LayerSurfaceOnAtSpi, AReaderFindsThePanelWhereItLiesAndPressesItsButton) {
  // Without a keyboard on the seat, as a panel that leaves the keyboard to
  // the editor is.
  const char* title = "tavrin layer panel";
  auto presses = std::make_shared<int>(0);
  WindowOptions o;
  o.kind = WindowKind::LayerShell;
  o.title = title;
  o.bounds = {{0, 0}, {360, 80}};
  o.layer_shell.scope = "tavrin-test-panel";
  o.layer_shell.layer = Layer::Overlay;
  o.layer_shell.anchors = anchor::kBottom;
  o.layer_shell.margins.bottom = 40;
  o.layer_shell.keyboard_interactivity = KeyboardInteractivity::None;
  FocusHandle focus = h->app->focus_handle();
  auto& w = h->app->open_window(o, [=](Window&, App&) -> AnyElement {
    return div()
        .id("panel")
        .size_full()
        .flex_row()
        .gap(px(8))
        .bg(rgb(0x303030))
        .track_focus(focus)
        .child(div().w(px(200)).h(px(30)).role(Role::Text).label("Listening"))
        .child(div()
                   .id("stop")
                   .w(px(100))
                   .h(px(30))
                   .role(Role::Button)
                   .label("Stop")
                   .on_click([presses](const ClickEvent&, Window&, App&) { ++*presses; }));
  });
  ASSERT_TRUE(w.is_layer_surface());
  ASSERT_TRUE(testing::process_events_until(*h->app, [&] { return w.frame_count() > 0 && w.is_visible(); }))
      << "the compositor never showed the surface as asked";
  const Bounds placed = w.bounds();

  tavrin_testing::TempDir dir;
  auto reader = ChildProcess::start(
      {"/usr/bin/python3", std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_press.py", title, "Stop"},
      {.env = {}, .stdout_file = dir / "reader.out", .stderr_file = dir / "reader.err"});
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_TRUE(testing::process_events_until(
      *h->app, [&] { return !reader->running() && *presses > 0; }, 30000));
  const std::string text = read_file(dir / "reader.out");
  SCOPED_TRACE(text + read_file(dir / "reader.err"));
  const auto lines = lines_of(text);
  auto line = [&](const std::string& kind, std::size_t at, const std::string& name) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.size() > at && l[0] == kind && l[at] == name; });
    return it == lines.end() ? std::vector<std::string>{} : *it;
  };

  // The window, shown where the compositor put it, not holding the keyboard.
  const auto window = line("window", 1, "frame");
  ASSERT_EQ(window.size(), 7u);
  EXPECT_TRUE(listed(window[2], "showing"));
  EXPECT_TRUE(listed(window[2], "visible"));
  EXPECT_FALSE(listed(window[2], "active"));
  EXPECT_EQ(window[3], std::to_string(static_cast<int>(placed.origin.x)));
  EXPECT_EQ(window[4], std::to_string(static_cast<int>(placed.origin.y)));
  EXPECT_EQ(window[5], "360");
  EXPECT_EQ(window[6], "80");

  // Its texts and button, and the press did what a click does, once.
  EXPECT_FALSE(line("node", 3, "Listening").empty());
  const auto stop = line("node", 3, "Stop");
  ASSERT_EQ(stop.size(), 6u);
  EXPECT_EQ(stop[2], "push button");
  EXPECT_EQ(stop[5], "Press");
  EXPECT_EQ(line("pressed", 1, "Press").size(), 2u);
  EXPECT_EQ(*presses, 1);

  h->app->close_window(w);
  h->app->run_until_idle();
}

}  // namespace
}  // namespace tavrin::framework
