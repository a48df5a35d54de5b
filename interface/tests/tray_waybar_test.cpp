// The tray under a real host: waybar's tray module on headless sway shows
// the item's glyph, follows its icon, sends its menu clicks, and shows the
// item again after the bar restarts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <string>
#include <thread>

#include "interface/tests/menu_bar_fixture.h"
#include "testing/dbus_session.h"
#include "testing/interface_harness.h"
#include "testing/status_notifier.h"
#include "testing/virtual_pointer.h"
#include "testing/waybar.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using menu_bar_testing::Shell;
using menu_bar_testing::ShellOptions;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::RecordingPhase;

struct BarPixels {
  int white = 0;  // the glyph's bars (white on the dark bar)
  int red = 0;    // the recording dot
};

// What the bar at the top of the output shows.
BarPixels bar_pixels(const tavrin_testing::HeadlessSway& sway, const std::filesystem::path& dir, int shot) {
  BarPixels p;
  auto file = tavrin_testing::screenshot(sway, dir, "bar-" + std::to_string(shot) + ".png");
  EXPECT_TRUE(file) << file.error();
  if (!file) return p;
  QImage image(QString::fromStdString(file->string()));
  for (int y = 0; y < std::min(image.height(), tavrin_testing::Waybar::kHeight); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      p.white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
      p.red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  return p;
}

TEST(TrayUnderWaybar, TheBarShowsTheItemFollowsItsIconSendsClicksAndShowsItAgainAfterARestart) {
  if (auto why = tavrin_testing::Waybar::unavailable()) GTEST_SKIP() << *why;
  if (auto why = tavrin_testing::DbusSession::unavailable()) GTEST_SKIP() << *why;
  auto sway = tavrin_testing::HeadlessSway::start();
  ASSERT_TRUE(sway) << sway.error();
  auto bus = tavrin_testing::DbusSession::start(false);
  ASSERT_TRUE(bus) << bus.error();
  auto bar = tavrin_testing::Waybar::start(**sway, (*bus)->address());
  ASSERT_TRUE(bar) << bar.error();
  tavrin_testing::TempDir shots;
  int shot = 0;
  EXPECT_EQ(bar_pixels(**sway, shots.path(), ++shot).white, 0) << "an empty bar";

  ShellOptions options;
  options.bus = (*bus)->address();
  Shell shell(options);
  BarPixels seen;
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.white > 100;
      },
      10s))
      << "the glyph's bars are drawn";
  EXPECT_EQ(seen.red, 0);
  const auto gallery = std::filesystem::path(tavrin::testing::kBuildDir) / "gallery";
  std::filesystem::create_directories(gallery);
  EXPECT_TRUE(tavrin_testing::screenshot(**sway, gallery, "tray-waybar-idle.png"));

  // Recording: the bar redraws the icon with its red dot.
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s.recording_phase = RecordingPhase::Recording; }));
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.red > 30;
      },
      10s))
      << "the recording dot is drawn";
  EXPECT_TRUE(tavrin_testing::screenshot(**sway, gallery, "tray-waybar-recording.png"));

  // A click on a menu row as the bar sends it: an EventGroup call.
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  auto host = tavrin_testing::TrayHostClient::connect(service);
  ASSERT_TRUE(host) << host.error();
  std::int32_t open_id = -1;
  auto rows = (*host)->layout();
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& r : *rows)
    if (r.label == "Open Tavrin") open_id = r.id;
  ASSERT_NE(open_id, -1);
  auto clicked = tavrin_core::support::run_process(
      {"gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
       "com.canonical.dbusmenu.EventGroup",
       "[(" + std::to_string(open_id) + ", 'clicked', <int32 0>, uint32 0)]"});
  ASSERT_TRUE(clicked && clicked->success()) << (clicked ? clicked->err : clicked.error().message);
  EXPECT_TRUE(shell.pump([&] { return shell.requests_of<state::window_request::ShowMainWindow>() == 1; }));

  // The same through the bar itself, with a pointer: a right click on the
  // icon opens the menu, and a click on its last row ("Quit") reaches the
  // item (waybar sends it as an EventGroup).
  {
    auto file = tavrin_testing::screenshot(**sway, shots.path(), "pointer.png");
    ASSERT_TRUE(file);
    QImage image(QString::fromStdString(file->string()));
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < tavrin_testing::Waybar::kHeight; ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() > 200 && c.blue() > 200) {
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
          bottom = std::max(bottom, y);
        }
      }
    ASSERT_GE(right, left);
    auto pointer = tavrin_testing::VirtualPointer::connect((*sway)->socket());
    ASSERT_TRUE(pointer) << pointer.error();
    const auto w = static_cast<std::uint32_t>(image.width()), h = static_cast<std::uint32_t>(image.height());
    ASSERT_TRUE((*pointer)->move_to((left + right) / 2 - 3, (top + bottom) / 2, w, h));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE((*pointer)->move_to((left + right) / 2, (top + bottom) / 2, w, h));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE((*pointer)->click(0x111));
    // The menu is a white box below the bar; its last row is "Quit".
    int menu_left = image.width(), menu_bottom = -1;
    EXPECT_TRUE(shell.pump(
        [&] {
          auto shown =
              tavrin_testing::screenshot(**sway, shots.path(), "menu-" + std::to_string(++shot) + ".png");
          if (!shown) return false;
          QImage menu(QString::fromStdString(shown->string()));
          for (int y = tavrin_testing::Waybar::kHeight; y < menu.height(); ++y)
            for (int x = 0; x < menu.width(); ++x) {
              const QColor c = menu.pixelColor(x, y);
              if (c.red() > 245 && c.green() > 245 && c.blue() > 245)
                menu_left = std::min(menu_left, x), menu_bottom = std::max(menu_bottom, y);
            }
          if (menu_bottom > tavrin_testing::Waybar::kHeight + 100)
            menu.save(QString::fromStdString((gallery / "tray-waybar-menu.png").string()), "PNG");
          return menu_bottom > tavrin_testing::Waybar::kHeight + 100;
        },
        10s))
        << "the bar opens the item's menu";
    // GTK selects a row on motion over it, then activates it on the click.
    for (int step = 0; step < 3; ++step) {
      ASSERT_TRUE((*pointer)->move_to(menu_left + 40 + step * 5, menu_bottom - 17, w, h));
      std::this_thread::sleep_for(150ms);
    }
    tavrin_testing::screenshot(**sway, gallery, "tray-waybar-menu-hover.png");
    ASSERT_TRUE((*pointer)->click(0x110));
    EXPECT_TRUE(shell.pump([&] { return shell.quits == 1; })) << "the row click reaches the item";
  }

  // The bar restarts: a new watcher, and the icon is back.
  bar->reset();
  EXPECT_EQ(bar_pixels(**sway, shots.path(), ++shot).red, 0) << "no bar, no icon";
  bar = tavrin_testing::Waybar::start(**sway, (*bus)->address());
  ASSERT_TRUE(bar) << bar.error();
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.red > 30 && seen.white > 100;
      },
      10s))
      << "the item registered again";
}

}  // namespace
}  // namespace tavrin
