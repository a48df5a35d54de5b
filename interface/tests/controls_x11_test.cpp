// Hover looks and the keyboard focus ring on a real X server: pointer motion,
// clicks and Tab from XTEST go through Qt into the toolkit's controls.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <filesystem>

#include "interface/framework/platform_window.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/switch.h"
#include "testing/interface_harness.h"
#include "testing/x11_suite.h"

namespace tavrin {
namespace {

using namespace framework;

TAVRIN_ACTION(FocusNext, "controls_test::FocusNext");

class ControlsOnX11 : public tavrin_testing::X11SuiteTest {
 protected:
  static void SetUpTestSuite() {
    X11SuiteTest::SetUpTestSuite();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  void xdotool(const std::vector<std::string>& args) {
    auto r = display().xdotool(args);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(ControlsOnX11, PointerHoverAndKeyboardFocusRing) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto theme = theme::Theme::for_appearance(false);
  h.app->set_global(theme);
  h.app->bind_keys({KeyBinding("tab", FocusNext{})});
  auto clicks = std::make_shared<int>(0);
  WindowOptions o;
  o.bounds = {{100, 100}, {320, 120}};
  o.title = "tavrin controls";
  auto& w = h.app->open_window(o, [=](Window&, App& app) -> AnyElement {
    return div()
        .id("page")
        .size_full()
        .flex_row()
        .items_center()
        .gap(px(24))
        .p(px(24))
        .bg(theme::ActiveTheme::theme(app).colors.surface)
        .child(ui::AccessoryButton("export", "Export").on_click([clicks](const ClickEvent&, Window&, App&) {
          ++*clicks;
        }))
        .child(ui::Switch("option", "Option", true, [](bool, Window&, App&) {}));
  });
  // Nothing is focused at first, so Tab reaches the application's handler.
  h.app->on_action<FocusNext>([&w](const FocusNext&, App&) { w.focus_next(); });
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));
  const std::string id = std::to_string(qw->winId());
  const Bounds button = *w.bounds_of("root/s:page/s:export");
  auto settle = [&] {
    // Let the transitions run out on the test's clock, then draw.
    for (int i = 0; i < 10; ++i) {
      h.app->advance_clock(std::chrono::milliseconds(50));
      w.refresh();
      testing::process_events_for(*h.app, 30);
    }
  };
  auto pixel = [&](float x, float y) { return w.render_to_image()->image().pixelColor(int(x), int(y)); };
  const QColor rest = pixel(button.origin.x + 4, button.center().y);
  EXPECT_EQ(rest.rgb(), QColor(255, 255, 255).rgb());

  // The pointer over the button: the hand cursor and the hovered fill.
  xdotool({"mousemove", "--window", id, std::to_string(int(button.center().x)),
           std::to_string(int(button.center().y))});
  ASSERT_TRUE(
      testing::process_events_until(*h.app, [&] { return w.cursor_style() == CursorStyle::PointingHand; }));
  settle();
  const auto bg = theme.colors.background.to_rgba();
  const QColor hovered = pixel(button.origin.x + 4, button.center().y);
  EXPECT_NEAR(hovered.redF(), bg.r, 0.02);
  EXPECT_NEAR(hovered.greenF(), bg.g, 0.02);
  EXPECT_NEAR(hovered.blueF(), bg.b, 0.02);

  // Tab from the keyboard shows the ring; the pointer's press hides it again.
  xdotool({"windowfocus", "--sync", id});
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isActive(); }))
      << "the window never took the keyboard focus";
  auto ring = [&] {
    QColor c = pixel(button.origin.x - 1.5f, button.center().y);
    return c.green() < 215 && c.green() > c.red();  // the accent's green over the surface
  };
  EXPECT_FALSE(ring());
  xdotool({"key", "--delay", "30", "Tab"});
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return w.focused().has_value(); }));
  settle();
  EXPECT_TRUE(ring());
  const auto dir = std::filesystem::path(TAVRIN_BINARY_DIR) / "gallery";
  std::filesystem::create_directories(dir);
  w.render_to_image()->image().save(QString::fromStdString((dir / "x11-hover-and-focus-ring.png").string()));
  xdotool({"click", "1"});
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return *clicks == 1; }));
  settle();
  EXPECT_FALSE(ring());
  // Tab again moves the ring to the switch.
  xdotool({"key", "--delay", "30", "Tab"});
  settle();
  const Bounds sw = *w.bounds_of("root/s:page/s:option");
  QColor around = pixel(sw.origin.x + sw.size.width + 1.5f, sw.center().y);
  EXPECT_GT(around.green(), around.red());
  EXPECT_FALSE(ring());
}

}  // namespace
}  // namespace tavrin
